package com.velmar.posnav;

/** The data path: writes receiver bytes into the input pipes and reads result bytes back. */
public class Quellio {
    public static final int TYPE_ROVER = 0;
    public static final int TYPE_BASE = 1;
    public static final int TYPE_IMU = 2;

    public native int InitQuellio(GNSSConstantSettings constant);
    /** Writes len bytes of data into the pipe of type; the count written or a negative code. */
    public native int WriteData(byte[] data, int len, int type);
    /** Reads at most 4096 result bytes into out; the count, 0 or negative when none. */
    public native int ReadResult(byte[] out);
    public native void EndQuellio();
}

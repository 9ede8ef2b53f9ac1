package com.velmar.posnav;

/** The engine: starts and stops the server and decodes result frames. */
public class Orbilink {
    public native int InitRTK(GNSSConstantSettings constant, GNSSVarSettings var);
    public native void SetVarRTK(GNSSVarSettings var);
    public native void GetVarRTK(GNSSVarSettings var);
    /** Runs the server on the calling thread; returns when it stops. */
    public native void RunRTK();
    public native int EndRTK();
    public native int GetRTKKernelVersion();
    public native String GetRTKKernelVersionStr();
    public native void SendResultFIFODefault();
    public native int InitResultDecoder();
    /** Decodes result frames into result (the last record wins); null for an empty array. */
    public native JResult DecodeResult(byte[] data, int len, JResult result);
    public native void EndResultDecoder();
}

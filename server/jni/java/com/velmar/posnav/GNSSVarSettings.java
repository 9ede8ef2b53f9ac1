package com.velmar.posnav;

/** The host's variable positioning settings; roverFormat is stored apart by InitRTK. */
public class GNSSVarSettings {
    public double ElevationMask;   // degrees, used when > 0
    public double SampleGap;       // result thinning interval in seconds, 0 = every epoch
    public float HorizontalSTD;    // metres, used when in (0, 0.15]
    public float VerticalSTD;      // metres, used when in (0, 0.3]
    public byte FixAccMode;        // 0 or 1
    public byte BroadFlag;
    public byte gtiFlag;           // 0 or 1
    public byte roverFormat;       // 1: rover RTCM 3 through the in-process rings, else kyvo
}

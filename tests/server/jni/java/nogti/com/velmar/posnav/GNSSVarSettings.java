package com.velmar.posnav;

/** A settings class of an older host without gtiFlag: InitRTK must refuse it cleanly. */
public class GNSSVarSettings {
    public double ElevationMask;
    public double SampleGap;
    public float HorizontalSTD;
    public float VerticalSTD;
    public byte FixAccMode;
    public byte BroadFlag;
    public byte roverFormat;
}

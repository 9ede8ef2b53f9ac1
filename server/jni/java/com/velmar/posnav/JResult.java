package com.velmar.posnav;

/** One decoded result: GPS week and seconds, GGA status, position in degrees and metres. */
public class JResult {
    public int week;
    public double sec;
    public int stat;
    public double lat;
    public double lon;
    public double height;
    public int ns;
    public double age;
}

package com.velmar.posnav;

/** The four pipe paths of the engine and the inner buffer folder (logged only). */
public class GNSSConstantSettings {
    public String roverFIFO;
    public String baseFIFO;
    public String imuFIFO;
    public String resultFIFO;
    public String innerBuffFolder;

    public GNSSConstantSettings() {}

    public GNSSConstantSettings(String roverFIFO, String baseFIFO, String imuFIFO, String resultFIFO,
                                String innerBuffFolder) {
        this.roverFIFO = roverFIFO;
        this.baseFIFO = baseFIFO;
        this.imuFIFO = imuFIFO;
        this.resultFIFO = resultFIFO;
        this.innerBuffFolder = innerBuffFolder;
    }
}

// The settings both receivers read from the environment, in one fixed order,
// each with its default. The defaults of the conference ID and key are values
// of the installation (set when it is configured), not of the program.
#pragma once

struct ReceiverSettings {
    int useVnc;
    char display[80];
    char conferenceId[80];
    char conferenceKey[80];
    int maxIbWrite;
    int useIb;
    int disableSkip;
    int disableBlock;
    int verbose;
    int blockVerbose;
    int skipVerbose;
    int listenAny;
    char listen[80];
    char viewerTitle[80];
    int viewerWindowId;
    int udpStartPort;
    int decompressInReceiveThread;
    double skipFraction;
    double skipIntercept;
    int skipThreshold;
    int blockThreshold;
    int dualCoordinators;
};

// Fills every field from its variable or default.
void readReceiverSettings(ReceiverSettings* settings);

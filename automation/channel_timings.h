// Every time-out of the automation channel, in milliseconds. The product
// always uses the defaults; tests hand the channel shorter ones.
#pragma once

struct ChannelTimings {
    // Opening the pipe: attempts of WaitNamedPipeW, each followed on failure by a pause (during
    // which a pipe that does not exist yet is looked for again every few milliseconds).
    int pipeWaitAttempts = 6;
    unsigned pipeWaitMs = 10000;
    unsigned pipeRetrySleepMs = 1000;

    // Response waits and notification rounds of the commands.
    int startResponseMs = 60000;
    int startRoundMs = 30000;
    int statusResponseMs = 60000;
    int shutdownResponseMs = 1000;
    int scanResponseMs = 60000;
    int scanRoundMs = 30000;
    int adapterQueryResponseMs = 60000;  // GETADAPTERLIST and GETADAPTERINFO
    int connectResponseMs = 60000;
    int connectRoundMs = 30000;

    // The time-outs that the object passes to SendDisconnect (its rounds are half of it).
    int shutdownDisconnectMs = 16000;
    int workerDisconnectMs = 60000;
};

// Every time-out of the automation channel, in milliseconds. The product
// always uses the defaults; tests hand the channel shorter ones.
#pragma once

struct ChannelTimings {
    // Opening the pipe. One that does not exist yet (the application is still starting) is
    // looked for every few milliseconds during pipeWaitAttempts pauses of pipeRetrySleepMs. One
    // that exists but is taken by another client is given up at once when the application
    // started has ended, and after pipeWaitMs while it still runs.
    int pipeWaitAttempts = 6;
    unsigned pipeWaitMs = 1000;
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

    // The object's: how long Shutdown (and an Initialize after a session that the application
    // ended) waits for the outcomes still on their way to the client. The workers' waits end
    // as the session closes, so this bounds only work that cannot be cut short.
    int outcomeDrainMs = 5000;
};

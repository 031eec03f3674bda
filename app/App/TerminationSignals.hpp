#pragma once

namespace quillora::app {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the Qt event loop, so that a
// session logout or `kill` ends the program as its quit command does. Call once, after the
// application object exists.
void quitOnTerminationSignals();

// How many termination signals have arrived since the process started (counted once they are
// turned into a quit): work queued for the interface thread reads it to stand aside for the
// quit. Any thread.
unsigned long terminationSignalsReceived();

} // namespace quillora::app

#pragma once

namespace quillora::app {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the Qt event loop, so that a
// session logout or `kill` ends the program as its quit command does. Call once, after the
// application object exists.
void quitOnTerminationSignals();

} // namespace quillora::app

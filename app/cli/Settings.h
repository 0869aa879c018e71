#pragma once

namespace corvane {

/// `corvane settings`: the settings window, in a process of its own that routes no links (a
/// link opened meanwhile starts its own instance). Ends when the window closes; 1 when no
/// window can be shown.
int runSettings(int& argc, char** argv);

}  // namespace corvane

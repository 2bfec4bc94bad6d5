// The edge of every key and button handler: an escaping error is shown, never passed to Qt.
#pragma once

#include <functional>

// Runs `handler`; an error it raises is shown in the error box and the program goes on
// in the state the error left.
void runGuarded(const std::function<void()>& handler);

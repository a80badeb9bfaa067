#pragma once
// The program: start-up in its fixed order, then the window or the browser bridge.
#include <functional>

#include "command_table.hpp"

namespace nebrix {

// Runs the program; returns only on a start-up failure (the exit status). `extra_commands`
// lets a test host add commands beside the product's own.
int app_main(int argc, char** argv, const std::function<void(CommandTable&)>& extra_commands = {});

}  // namespace nebrix

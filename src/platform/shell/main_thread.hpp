#pragma once
// The one road onto the GTK main thread: GTK and WebKit are touched nowhere else.
#include <functional>

namespace nebrix::shell {

// Runs `job` on the GTK main thread, after the jobs posted before it (FIFO). Safe from any
// thread, including the main thread itself (the job then runs on a later loop turn).
void post_to_main(std::function<void()> job);

}  // namespace nebrix::shell

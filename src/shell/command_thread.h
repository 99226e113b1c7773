#pragma once
// The one thread that runs the program's commands: one at a time, in the order
// they arrived, never on the UI thread, so that a long export neither freezes
// the window nor holds back its progress events. stop() drops the jobs that
// have not started and waits for the running one, so no file is left half
// written.

#include "shell/work_queue.h"

namespace vantilo::shell {

class CommandThread : public WorkQueue {
public:
    CommandThread() : WorkQueue(1) {}
};

}  // namespace vantilo::shell

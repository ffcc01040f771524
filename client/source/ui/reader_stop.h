#pragma once

class QThread;

// Ends a window's use of a reader thread: asks it to stop when it offers a
// stop operation (the single reader does not), waits for it at most
// wait_ms, and lets go of it. A reader still running after the wait is cut
// off from every receiver and deletes itself when its read returns, so a
// late value reaches nobody. A reader that was let go of already is not
// waited for again. Returns true when the reader had ended.
bool stop_reader(QThread* reader, int wait_ms);

#pragma once

// Raises the calling thread's scheduling priority for time-critical work: a real-time policy on
// Linux when the process is allowed one, time-critical priority on Windows. Where the operating
// system refuses, the thread stays at normal priority and nothing is reported: the work runs
// either way, only with more jitter. Returns true when the raised priority was granted.
bool raiseCurrentThreadPriority();

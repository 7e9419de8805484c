#pragma once

class QThread;

// The one thread on which every Qt SerialBus device of the process lives, with its event loop.
// It runs until the application object goes: the virtual bus server that the process's first
// virtual channel may start lives on it, and other programs on the computer rely on that server
// for as long as this program runs. Created on first use; main thread only.
QThread *canBusThread();

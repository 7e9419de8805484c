#pragma once

#include <QString>

// Finishes a recording file that was never closed (the program was killed, the power went):
// every whole frame it holds is written again into a file of the same format that ends as a
// closed one does (BLF: the header's counts, sizes and times; ASC: the end of its block), which
// then replaces it. A record cut by the crash is dropped; the file is left as it was when it
// cannot be read or the new one cannot be written. False with the reason in error.
bool finalizeRecording(const QString &path, QString *error, qint64 *frames = nullptr);

#pragma once

// Carries the per-user settings over from the program's previous name ("QUINTARO") into the
// current store, once: only while the current store is empty. Returns the number of keys copied.
int migrateSettings();

#pragma once

#include <algorithm>

// How the Messages view shares the room left by its fixed columns between Name and Data.
// Data keeps the room its bytes need first and Name gives way down to its minimum; with room
// to spare, Name gets all it needs and Data takes the rest.
struct NameDataWidths
{
    int name = 0;
    int data = 0;

    bool operator==(const NameDataWidths &) const = default;

    // available: the width for both columns; *Wanted: the room their widest texts need;
    // *Min: the least each is given, even when the two overflow the view together.
    static NameDataWidths share(int available, int nameWanted, int dataWanted, int nameMin,
                                int dataMin)
    {
        nameWanted = std::max(nameWanted, nameMin);
        dataWanted = std::max(dataWanted, dataMin);
        if (available >= nameWanted + dataWanted)
            return {nameWanted, available - nameWanted};
        if (available >= nameMin + dataWanted)
            return {available - dataWanted, dataWanted};
        return {nameMin, std::max(dataMin, available - nameMin)};
    }
};

// A progress callback of the download and update calls for tests.
#pragma once

#include <vector>

namespace qvtest {

// Appends each percentage to the std::vector<unsigned long> given as user.
inline void AppendPercent(void* user, unsigned long percent) {
    static_cast<std::vector<unsigned long>*>(user)->push_back(percent);
}

}  // namespace qvtest

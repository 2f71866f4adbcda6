#pragma once

#include <sys/resource.h>

#include <vector>

namespace lumra::testing {

// Leaves this process without a free file descriptor while the object lives:
// the soft limit is lowered to just above the highest descriptor in use, and
// every free one below it is taken. Descriptors already open keep working.
// The destructor gives everything back. Throws std::runtime_error when the
// limit cannot be read or set.
class DescriptorExhaustion {
public:
    DescriptorExhaustion();
    ~DescriptorExhaustion();
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

private:
    void release();

    rlimit m_saved{};
    std::vector<int> m_taken;
};

} // namespace lumra::testing

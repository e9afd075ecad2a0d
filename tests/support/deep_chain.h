// A folder chain deeper than the host's path limit, for tests of walks by open folders.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

// A folder chain below a host folder, made and removed through open folders, as its whole path
// is longer than the host accepts in one call.
class DeepChain {
public:
    DeepChain(const std::string& hostTop, size_t levels, const std::string& name)
        : m_top(hostTop), m_levels(levels), m_name(name) {
        int fd = open(hostTop.c_str(), O_RDONLY | O_DIRECTORY);
        for (size_t i = 0; i < levels && fd >= 0; ++i) {
            mkdirat(fd, name.c_str(), 0755);
            const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        if (fd >= 0) {
            const int file = openat(fd, "bottom.log", O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (file >= 0) {
                EXPECT_EQ(write(file, "deep", 4), 4);
                close(file);
            }
            close(fd);
        }
    }
    // The bottom file's content under another top (empty when it cannot be reached).
    std::string Bottom(const std::string& hostTop) const {
        int fd = open(hostTop.c_str(), O_RDONLY | O_DIRECTORY);
        for (size_t i = 0; i < m_levels && fd >= 0; ++i) {
            const int next = openat(fd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            close(fd);
            fd = next;
        }
        std::string content;
        if (fd >= 0) {
            const int file = openat(fd, "bottom.log", O_RDONLY);
            char buf[16];
            const ssize_t n = file >= 0 ? read(file, buf, sizeof buf) : -1;
            content.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
            if (file >= 0) {
                close(file);
            }
            close(fd);
        }
        return content;
    }
    // Removes the chain below `hostTop` from the bottom up.
    void Remove(const std::string& hostTop) const {
        for (size_t depth = m_levels; depth > 0; --depth) {
            int fd = open(hostTop.c_str(), O_RDONLY | O_DIRECTORY);
            for (size_t i = 0; i + 1 < depth && fd >= 0; ++i) {
                const int next = openat(fd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                close(fd);
                fd = next;
            }
            if (fd < 0) {
                return;
            }
            const int inner = openat(fd, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (inner >= 0) {
                unlinkat(inner, "bottom.log", 0);
                close(inner);
            }
            unlinkat(fd, m_name.c_str(), AT_REMOVEDIR);
            close(fd);
        }
    }
    size_t PathLength() const { return m_levels * (m_name.size() + 1); }

private:
    std::string m_top;
    size_t m_levels;
    std::string m_name;
};

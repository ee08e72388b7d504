#include "scratch_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

ScratchFolders::ScratchFolders() {
    sigemptyset(&m_signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&m_signals, s);
    }
    pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous_mask);
    m_watcher = std::thread([this] { watch(); });
}

ScratchFolders::~ScratchFolders() {
    m_stop = true;
    m_watcher.join();
    remove_all_held();
    pthread_sigmask(SIG_SETMASK, &m_previous_mask, nullptr);
}

fs::path ScratchFolders::make(std::string_view stem) {
    std::string pattern = (fs::temp_directory_path() / stem).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw fs::filesystem_error("cannot make a scratch folder", fs::path(pattern),
                                   std::error_code(errno, std::generic_category()));
    }
    add(pattern);
    return pattern;
}

void ScratchFolders::add(const fs::path& path) {
    const std::lock_guard lock(m_lock);
    m_paths.push_back(path);
}

void ScratchFolders::keep(const fs::path& path) {
    const std::lock_guard lock(m_lock);
    m_paths.erase(std::remove(m_paths.begin(), m_paths.end(), path), m_paths.end());
}

void ScratchFolders::remove_all_held() {
    const std::lock_guard lock(m_lock);
    for (const fs::path& path : m_paths) {
        // Another thread may still be writing into it after a signal: a few tries.
        std::error_code ec;
        for (int attempt = 0; attempt < 5; ++attempt) {
            fs::remove_all(path, ec);
            if (!ec) {
                break;
            }
        }
        if (ec) {
            std::cerr << "cannot remove " << path.string() << ": " << ec.message() << "\n";
        }
    }
    m_paths.clear();
}

void ScratchFolders::watch() {
    const timespec tick{0, 100'000'000};
    while (!m_stop) {
        const int s = sigtimedwait(&m_signals, nullptr, &tick);
        if (s <= 0) {
            continue;
        }
        std::cerr << "\n" << strsignal(s) << ": removing what the benchmark wrote\n";
        // Other threads may still be writing into the folders, and would make them again behind
        // a removal done here: a child removes them once this process, and every writer with it,
        // has ended.
        std::vector<fs::path> paths;
        {
            const std::lock_guard lock(m_lock);
            paths = m_paths;
        }
        const pid_t parent = ::getpid();
        int ready[2] = {-1, -1};
        const bool handshake = ::pipe2(ready, O_CLOEXEC) == 0;
        const pid_t child = ::fork();
        if (child == 0) {
            // Out of the process group, which a terminal or a test runner may end as a whole once
            // this process has gone: the process waits for that before it ends.
            ::setsid();
            if (handshake) {
                ::close(ready[0]);
                const char done = 1;
                [[maybe_unused]] const ssize_t told = ::write(ready[1], &done, 1);
                ::close(ready[1]);
            }
            while (::getppid() == parent) {
                ::usleep(1000);
            }
            for (const fs::path& path : paths) {
                std::error_code ec;
                fs::remove_all(path, ec);
            }
            ::_exit(0);
        }
        if (child < 0) {
            remove_all_held();
        }
        if (handshake) {
            ::close(ready[1]);
            char done = 0;
            while (child > 0 && ::read(ready[0], &done, 1) < 0 && errno == EINTR) {
            }
            ::close(ready[0]);
        }
        // Ends the process as the signal would have: the caller sees it in the exit status.
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, s);
        ::signal(s, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(s);
        std::_Exit(128 + s);
    }
}

} // namespace bench

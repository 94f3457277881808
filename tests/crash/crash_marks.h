// The moments a crash-state explorer needs to know of, written by the driver into a file the
// tracer sees: what the page asked for ("do") before it is posted, and the reply ("reply")
// the moment the page gets it. A write to this file is one line of JSON, so in the trace it
// sits exactly between the file operations that came before and after it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/web_view.h"

namespace quor::crash {

class CrashMarks {
public:
    // The file named by QUOR_CRASH_MARKS; without it, marks go nowhere.
    CrashMarks() {
        const char* path = std::getenv("QUOR_CRASH_MARKS");
        if (path) fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    ~CrashMarks() {
        if (fd_ >= 0) ::close(fd_);
    }
    CrashMarks(const CrashMarks&) = delete;
    CrashMarks& operator=(const CrashMarks&) = delete;

    // What the state held before the operation began: the values a crash may fall back to.
    void initial(const Json& what) { line(Json{{"initial", what}}); }
    // A request about to be posted; the number ties its reply to it.
    int request(const Json& body) {
        line(Json{{"n", next_}, {"do", body}});
        return next_++;
    }
    void reply(int n, const Json& answer) { line(Json{{"n", n}, {"reply", answer}}); }

private:
    void line(const Json& mark) {
        if (fd_ < 0) return;
        const std::string text = mark.dump() + "\n";
        // One write: the tracer takes each write as one mark.
        if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(4);
    }

    int fd_ = -1;
    int next_ = 0;
};

}  // namespace quor::crash

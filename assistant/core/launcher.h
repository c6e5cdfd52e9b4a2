#pragma once
// Starts programs for the assistant: always with an argument vector (never
// through a shell), searched on PATH, detached (not waited for, and never
// left behind as a zombie).

#include <string>
#include <vector>

namespace tarnwick::assistant {

class Launcher {
public:
    virtual ~Launcher() = default;
    // 0 when the program started, else the errno value of the failure.
    virtual int launch(const std::vector<std::string>& argv) = 0;
};

class ProcessLauncher : public Launcher {
public:
    int launch(const std::vector<std::string>& argv) override;
};

}  // namespace tarnwick::assistant

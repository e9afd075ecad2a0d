// A fresh emulated machine for each test, and a way to run the project's tools against it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Makes a temporary machine root, points this process and the programs it starts (through
// CRV_MACHINE) at it, initialises it (drive C laid out, machine.ini written) and removes it
// after the test. root() is the host folder; driveC() the host folder of C:.
class FreshMachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& root() const { return m_root; }
    std::string driveC() const;

    // Writes a host file (parents created), for fixtures.
    static void WriteHostFile(const std::string& hostPath, const std::string& content);
    // Reads a whole host file; empty when it cannot be read.
    static std::string ReadHostFile(const std::string& hostPath);
    static bool HostExists(const std::string& hostPath);

    // The same on Windows paths of the machine (resolved as the file operations do; a path that
    // does not resolve fails the test).
    static std::string Host(const std::string& windowsPath);
    static void Put(const std::string& windowsPath, const std::string& content);
    static std::string Get(const std::string& windowsPath);
    static bool Exists(const std::string& windowsPath);
    static void MakeDir(const std::string& windowsPath);
    // A host symbolic link at `linkWindowsPath` pointing to the host path `targetHost`.
    static void Link(const std::string& targetHost, const std::string& linkWindowsPath);

private:
    std::string m_root;
    std::string m_previousRoot; // $CRV_MACHINE before the test
    bool m_hadPreviousRoot = false;
};

// The outcome of a finished tool run.
struct ToolResult {
    int exitCode = -1;  // exit status, or -1 when the program did not exit normally
    std::string output; // standard output and standard error, interleaved
};

// The path of a tool built by this project: $CRV_TOOLS_DIR/<name>, else
// <build>/tools/<name> beside the running test program's <build>/tests.
std::string ToolPath(const std::string& name);

// Runs a tool with arguments (no shell), waits for it and captures its output. The tool sees
// the current environment, so it works on the current machine.
ToolResult RunTool(const std::string& name, const std::vector<std::string>& args);

// A tool started in the background; Stop() (or the destructor) kills it with SIGKILL and waits.
class BackgroundTool {
public:
    BackgroundTool(const std::string& name, const std::vector<std::string>& args);
    ~BackgroundTool();
    BackgroundTool(const BackgroundTool&) = delete;
    BackgroundTool& operator=(const BackgroundTool&) = delete;

    // Waits until the tool has printed a line containing `text` (true) or has ended or
    // `timeoutMs` passed (false).
    bool WaitForOutput(const std::string& text, int timeoutMs = 10000);
    void Stop();
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_outFd = -1;
    std::string m_output;
};

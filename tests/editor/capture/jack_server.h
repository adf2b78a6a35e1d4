#pragma once

#include "tests/editor/support/child_process.h"

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A JACK server of the test's own on the dummy back end (no sound card):
// named after the test process so that tests running side by side never
// share one, made the default server of this process (and of everything it
// starts), and stopped by its process id with the object.
class JackServer
{
public:
    static constexpr int kRate = 48000;
    static constexpr int kPeriod = 256;

    // Throws, saying what it saw, when the server is not ready within 20 s.
    JackServer();
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& name() const
    {
        return serverName;
    }

private:
    std::string serverName;
    std::string logPath;
    std::unique_ptr<BackgroundProcess> server;
};

// The test's own client on the server: makes and breaks connections and can
// stand in for a captured device, one input and one output port running
// the given per-sample function.
class JackTestClient
{
public:
    explicit JackTestClient(const std::string& clientName, std::function<float(float)> device = {});
    ~JackTestClient();
    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    bool connect(const std::string& from, const std::string& to);
    void disconnectAllFrom(const std::string& port);
    std::vector<std::string> connectionsOf(const std::string& port) const;
    // The server takes a change of connections into every client's view at
    // the start of its next cycle: waits (calling idle meanwhile) until two
    // cycles have begun since the call, so that the connections made so far
    // are the ones connectionsOf reports. False when the server ran none
    // within timeoutMs.
    bool awaitTheConnectionsInView(const std::function<void()>& idle, int timeoutMs);

private:
    static int process(jack_nframes_t frames, void* self);

    jack_client_t* client = nullptr;
    std::atomic<long> cycles{0};
    jack_port_t* input = nullptr;
    jack_port_t* output = nullptr;
    std::function<float(float)> device;
};

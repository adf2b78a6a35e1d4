#include "tests/editor/capture/jack_server.h"

#include "tests/support/test_support.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace
{

// jackd ends within moments of SIGTERM; a hung one is killed after this long.
constexpr int kStopGraceMs = 10000;
// A new server takes clients and has its back end's ports within this long.
constexpr int kStartLimitMs = 20000;

jack_client_t* openClient(const std::string& name)
{
    jack_status_t status;
    return jack_client_open(name.c_str(), JackNoStartServer, &status);
}

// The back end's own ports, capture then playback: a server takes clients a
// moment before its driver has registered them, and a device opened in that
// moment finds no inputs.
std::pair<std::size_t, std::size_t> systemPorts(jack_client_t* client)
{
    const auto count = [client](unsigned long flags)
    {
        std::size_t n = 0;
        if (const char** ports = jack_get_ports(client, "^system:", JACK_DEFAULT_AUDIO_TYPE, flags))
        {
            while (ports[n] != nullptr)
            {
                ++n;
            }
            jack_free(ports);
        }
        return n;
    };
    return {count(JackPortIsOutput), count(JackPortIsInput)};
}

} // namespace

JackServer::JackServer() : serverName("halvex-test-" + std::to_string(getpid()))
{
    setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);

    const std::string rate = std::to_string(kRate);
    const std::string period = std::to_string(kPeriod);
    // Synchronous, and patient with clients (30 s): each cycle waits for
    // every client, so what a client writes reaches its readers in the same
    // cycle or exactly one period later however loaded the machine is, and
    // no client is dropped for being slow.
    const std::vector<std::string> argv = {
        "jackd", "--no-realtime", "--sync", "-t", "30000", "-n",  serverName,
        "-d",    "dummy",         "-r",     rate, "-p",    period};
    logPath = newLogFile("halvex_jackd");
    try
    {
        server = std::make_unique<BackgroundProcess>(argv, logPath, std::vector<std::string>{},
                                                     kStopGraceMs);
    }
    catch (const std::runtime_error&)
    {
        unlink(logPath.c_str());
        throw std::runtime_error("jackd could not be started (package jackd2)");
    }

    std::string seen = "no client was let in";
    for (int waited = 0; waited < kStartLimitMs && server->running(); waited += 50)
    {
        if (jack_client_t* probe = openClient("halvex-probe"))
        {
            const auto [capture, playback] = systemPorts(probe);
            jack_client_close(probe);
            if (capture >= 2 && playback >= 2)
            {
                return;
            }
            seen = "a client was let in; the back end had " + std::to_string(capture) +
                   " capture and " + std::to_string(playback) + " playback ports of 2";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int code = server->waitForExit(0);
    // The dummy driver reports every late cycle: the start is what matters.
    const std::string output = fileText(logPath).substr(0, 4000);
    const std::string problem =
        "jackd was not ready within " + std::to_string(kStartLimitMs / 1000) + " s: " + seen +
        "; " + (code == -1000 ? "jackd runs" : "jackd ended with " + std::to_string(code)) +
        "; its output:\n" + output;
    server.reset();
    unlink(logPath.c_str());
    throw std::runtime_error(problem);
}

JackServer::~JackServer()
{
    server.reset();
    unlink(logPath.c_str());
}

JackTestClient::JackTestClient(const std::string& clientName, std::function<float(float)> fn)
    : device(std::move(fn))
{
    client = openClient(clientName);
    if (client == nullptr)
    {
        throw std::runtime_error("cannot open JACK client " + clientName);
    }
    if (device)
    {
        input = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        output = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    }
    jack_set_process_callback(client, &JackTestClient::process, this);
    jack_activate(client);
}

JackTestClient::~JackTestClient()
{
    jack_deactivate(client);
    jack_client_close(client);
}

int JackTestClient::process(jack_nframes_t frames, void* self)
{
    auto* me = static_cast<JackTestClient*>(self);
    ++me->cycles;
    if (!me->device)
    {
        return 0;
    }
    const auto* in = static_cast<const float*>(jack_port_get_buffer(me->input, frames));
    auto* out = static_cast<float*>(jack_port_get_buffer(me->output, frames));
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        out[i] = me->device(in[i]);
    }
    return 0;
}

bool JackTestClient::connect(const std::string& from, const std::string& to)
{
    const int rc = jack_connect(client, from.c_str(), to.c_str());
    return rc == 0 || rc == EEXIST;
}

void JackTestClient::disconnectAllFrom(const std::string& port)
{
    for (const std::string& other : connectionsOf(port))
    {
        if (jack_disconnect(client, port.c_str(), other.c_str()) != 0)
        {
            jack_disconnect(client, other.c_str(), port.c_str());
        }
    }
}

bool JackTestClient::awaitTheConnectionsInView(const std::function<void()>& idle, int timeoutMs)
{
    // The cycle running now may have begun before the call; the one after it
    // has not.
    const long target = cycles.load() + 2;
    for (int waited = 0; cycles.load() < target; waited += 10)
    {
        if (waited >= timeoutMs)
        {
            return false;
        }
        idle();
    }
    return true;
}

std::vector<std::string> JackTestClient::connectionsOf(const std::string& port) const
{
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(client, port.c_str());
    if (p == nullptr)
    {
        return names;
    }
    if (const char** list = jack_port_get_all_connections(client, p))
    {
        for (const char** n = list; *n != nullptr; ++n)
        {
            names.emplace_back(*n);
        }
        jack_free(list);
    }
    return names;
}

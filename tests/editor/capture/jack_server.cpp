#include "tests/editor/capture/jack_server.h"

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

jack_client_t* openClient(const std::string& name)
{
    jack_status_t status;
    return jack_client_open(name.c_str(), JackNoStartServer, &status);
}

// The back end's own ports: a server takes clients a moment before its driver
// has registered them, and a device opened in that moment finds no inputs.
bool hasSystemPorts(jack_client_t* client)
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
    return count(JackPortIsOutput) >= 2 && count(JackPortIsInput) >= 2;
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
    try
    {
        // The dummy driver reports every late cycle: nobody reads that.
        server = std::make_unique<BackgroundProcess>(argv, "/dev/null", std::vector<std::string>{},
                                                     kStopGraceMs);
    }
    catch (const std::runtime_error&)
    {
        throw std::runtime_error("jackd could not be started (package jackd2)");
    }

    for (int waited = 0; waited < 20000; waited += 50)
    {
        if (jack_client_t* probe = openClient("halvex-probe"))
        {
            const bool ready = hasSystemPorts(probe);
            jack_client_close(probe);
            if (ready)
            {
                return;
            }
        }
        if (!server->running())
        {
            throw std::runtime_error("jackd ended at its start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("jackd did not come up within 20 s");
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
        jack_set_process_callback(client, &JackTestClient::process, this);
    }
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

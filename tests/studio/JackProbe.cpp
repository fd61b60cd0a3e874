// A small JACK client of the tests' own: it finds the Standalone app's JACK
// client from outside, sends a stereo signal through it and compares what
// comes back with the in-process processor at the same settings.
//
//   halcyra_jack_probe state PROGRAM             base64 saved state of a factory program
//   halcyra_jack_probe ports CLIENT [SECONDS]    waits for CLIENT, prints and checks its ports
//   halcyra_jack_probe compare CLIENT PROGRAM [SECONDS]
//
// The server is the one JACK_DEFAULT_SERVER names, as for every JACK client.
// Exit code 0 when every check holds, 1 otherwise (the reason on stderr).

#include "processor/PluginProcessor.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

int fail (const juce::String& message)
{
    std::cerr << "halcyra_jack_probe: " << message << std::endl;
    return 1;
}

juce::String stateOfProgram (int program)
{
    HalcyraProcessor p;
    p.setCurrentProgram (program);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state.toBase64Encoding();
}

struct Ports
{
    std::vector<std::string> inputs, outputs;
};

// The audio ports of one client, split by direction.
Ports portsOf (jack_client_t* client, const juce::String& name)
{
    Ports result;
    const auto pattern = "^" + name + ":";
    if (const char** ports = jack_get_ports (client, pattern.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, 0))
    {
        for (auto** p = ports; *p != nullptr; ++p)
        {
            const auto flags = jack_port_flags (jack_port_by_name (client, *p));
            ((flags & JackPortIsInput) != 0 ? result.inputs : result.outputs).emplace_back (*p);
        }
        jack_free (ports);
    }
    return result;
}

// Waits until the client shows two inputs and two outputs (its ports appear
// one by one as the app opens the device).
bool waitForStereoClient (jack_client_t* client, const juce::String& name, double seconds, Ports& found)
{
    const auto deadline = Clock::now() + std::chrono::duration<double> (seconds);
    do
    {
        found = portsOf (client, name);
        if (found.inputs.size() >= 2 && found.outputs.size() >= 2)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (300)); // no more to come
            found = portsOf (client, name);
            return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    } while (Clock::now() < deadline);
    return false;
}

bool checkPorts (const Ports& ports, const juce::String& name)
{
    std::cout << "ports\t" << name << "\tinputs " << ports.inputs.size() << "\toutputs " << ports.outputs.size() << "\n";
    for (const auto& p : ports.inputs)  std::cout << "port\tin\t" << p << "\n";
    for (const auto& p : ports.outputs) std::cout << "port\tout\t" << p << "\n";
    return ports.inputs.size() == 2 && ports.outputs.size() == 2;
}

// Plays `send` on its two outputs and records its two inputs from the same
// cycle on, once `go` is set. Everything is allocated before activation.
struct Loop
{
    jack_port_t* out[2] {};
    jack_port_t* in[2] {};
    std::vector<float> send[2], received[2];
    std::atomic<bool> go { false };
    std::atomic<size_t> position { 0 };

    static int process (jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<Loop*> (arg);
        const size_t total = self.received[0].size();
        const size_t start = self.go.load() ? self.position.load() : total;
        for (int c = 0; c < 2; ++c)
        {
            auto* o = static_cast<float*> (jack_port_get_buffer (self.out[c], frames));
            auto* i = static_cast<const float*> (jack_port_get_buffer (self.in[c], frames));
            for (jack_nframes_t k = 0; k < frames; ++k)
            {
                const size_t n = start + k;
                o[k] = n < self.send[c].size() ? self.send[c][n] : 0.0f;
                if (n < total)
                    self.received[c][n] = i[k];
            }
        }
        if (start < total)
            self.position.store (start + frames);
        return 0;
    }
};

// Two sines and a little noise per channel, between stretches of silence.
void makeSignal (std::vector<float> (&send)[2], double rate, int leadIn, int length)
{
    std::minstd_rand rng (11);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (int c = 0; c < 2; ++c)
    {
        send[c].assign ((size_t) (leadIn + length), 0.0f);
        const double f = c == 0 ? 220.0 : 331.0;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            send[c][(size_t) (leadIn + i)] = (float) (0.35 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t)
                                                      + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 2.7 * f * t))
                                             + noise (rng);
        }
    }
}

// The in-process processor as the Standalone app runs it: state restored,
// prepared for the server's rate and period, a stretch of silence (the app
// has been running a while), then the signal in periods.
void processInProcess (const std::vector<float> (&send)[2], std::vector<float> (&expected)[2],
                       const juce::String& state, double rate, int period)
{
    HalcyraProcessor p;
    juce::MemoryBlock block;
    block.fromBase64Encoding (state);
    p.setStateInformation (block.getData(), (int) block.getSize());
    p.setPlayConfigDetails (2, 2, rate, period);
    p.prepareToPlay (rate, period);

    juce::AudioBuffer<float> buffer (2, period);
    juce::MidiBuffer midi;
    for (int i = 0; i < (int) (2.0 * rate) / period; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
    const size_t total = send[0].size();
    for (int c = 0; c < 2; ++c)
        expected[c].assign (total, 0.0f);
    for (size_t start = 0; start < total; start += (size_t) period)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (size_t k = 0; k < (size_t) period && start + k < total; ++k)
                buffer.setSample (c, (int) k, send[c][start + k]);
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (size_t k = 0; k < (size_t) period && start + k < total; ++k)
                expected[c][start + k] = buffer.getSample (c, (int) k);
    }
}

double rms (const std::vector<float>& x, size_t from, size_t count, long shift = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
    {
        const double v = x[(size_t) ((long) i + shift)];
        sum += v * v;
    }
    return std::sqrt (sum / (double) count);
}

double rmsOfDifference (const std::vector<float>& a, long shiftA, const std::vector<float>& b, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
    {
        const double d = (double) a[(size_t) ((long) i + shiftA)] - (double) b[i];
        sum += d * d;
    }
    return std::sqrt (sum / (double) count);
}

// Level of x around frequency f (Goertzel over the window), in dB.
double levelAt (const std::vector<float>& x, size_t from, size_t count, long shift, double f, double rate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * f / rate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = from; i < from + count; ++i)
    {
        // A Hann window keeps the neighbouring tones out of each bin.
        const double hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) (i - from) / (double) count);
        const double s = hann * x[(size_t) ((long) i + shift)] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 10.0 * std::log10 (std::max (power, 1e-30));
}

double dB (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-15)); }

int compare (jack_client_t* client, const juce::String& name, int program, double seconds)
{
    Ports ports;
    if (! waitForStereoClient (client, name, seconds, ports))
        return fail ("no client '" + name + "' with two inputs and two outputs within " + juce::String (seconds) + " s");
    if (! checkPorts (ports, name))
        return fail ("'" + name + "' does not have exactly two inputs and two outputs");

    const double rate = jack_get_sample_rate (client);
    const int period = (int) jack_get_buffer_size (client);
    std::cout << "server\trate " << rate << "\tperiod " << period << "\n";

    const int leadIn = (int) (0.25 * rate), length = (int) (2.0 * rate), tail = (int) (0.5 * rate);
    Loop loop;
    makeSignal (loop.send, rate, leadIn, length);
    for (auto& r : loop.received)
        r.assign ((size_t) (leadIn + length + tail), 0.0f);

    const char* names[2][2] = { { "send_1", "send_2" }, { "return_1", "return_2" } };
    for (int c = 0; c < 2; ++c)
    {
        loop.out[c] = jack_port_register (client, names[0][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        loop.in[c] = jack_port_register (client, names[1][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (loop.out[c] == nullptr || loop.in[c] == nullptr)
            return fail ("cannot register the probe's ports");
    }
    jack_set_process_callback (client, Loop::process, &loop);
    if (jack_activate (client) != 0)
        return fail ("cannot activate the probe");

    // Only the probe feeds the app: the app connects itself to the server's
    // capture ports when it opens the device.
    for (const auto& in : ports.inputs)
        if (const char** sources = jack_port_get_all_connections (client, jack_port_by_name (client, in.c_str())))
        {
            for (auto** s = sources; *s != nullptr; ++s)
                jack_disconnect (client, *s, in.c_str());
            jack_free (sources);
        }
    for (int c = 0; c < 2; ++c)
        if (jack_connect (client, jack_port_name (loop.out[c]), ports.inputs[(size_t) c].c_str()) != 0
            || jack_connect (client, ports.outputs[(size_t) c].c_str(), jack_port_name (loop.in[c])) != 0)
            return fail ("cannot connect the probe to '" + name + "'");

    loop.go.store (true);
    const auto deadline = Clock::now() + std::chrono::duration<double> ((double) loop.received[0].size() / rate + 10.0);
    while (loop.position.load() < loop.received[0].size() && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    jack_deactivate (client);
    if (loop.position.load() < loop.received[0].size())
        return fail ("the server stopped running the probe's cycles");

    std::vector<float> expected[2];
    processInProcess (loop.send, expected, stateOfProgram (program), rate, period);

    // The round trip delays the signal by whole periods (none, or one where
    // the server breaks the probe -> app -> probe loop): the lag with the
    // least difference over the signal, searched over four periods.
    const size_t from = (size_t) leadIn, count = (size_t) length;
    long lag = -1;
    double best = 1e30;
    for (long l = 0; l <= 4L * period; ++l)
    {
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            sum += rmsOfDifference (loop.received[c], l, expected[c], from, count / 8);
        if (sum < best)
        {
            best = sum;
            lag = l;
        }
    }
    std::cout << "lag\t" << lag << " samples\n";

    bool ok = lag % period == 0;
    if (! ok)
        std::cerr << "halcyra_jack_probe: the lag " << lag << " is not a whole number of periods\n";

    const double frequencies[] = { 110, 220, 331, 440, 594, 700, 894, 1000, 1200, 1500, 2000, 3000, 4500, 7000, 10000, 15000 };
    for (int c = 0; c < 2; ++c)
    {
        const double levelExpected = rms (expected[c], from, count);
        const double levelReceived = rms (loop.received[c], from, count, lag);
        const double levelDry = rms (loop.send[c], from, count);
        const double residual = rmsOfDifference (loop.received[c], lag, expected[c], from, count);
        const double fromDry = rmsOfDifference (loop.received[c], lag, loop.send[c], from, count);
        double peakDifference = 0.0;
        for (size_t i = from; i < from + count; ++i)
            peakDifference = std::max (peakDifference, (double) std::abs (loop.received[c][i + (size_t) lag] - expected[c][i]));
        double worstBand = 0.0;
        for (double f : frequencies)
            worstBand = std::max (worstBand, std::abs (levelAt (loop.received[c], from, count, lag, f, rate)
                                                       - levelAt (expected[c], from, count, 0, f, rate)));
        const auto difference = peakDifference <= 0.0 ? juce::String ("none: the samples are identical")
                                                      : juce::String (dB (residual / levelExpected), 2) + " dB re signal, peak "
                                                            + juce::String (peakDifference, 6);
        std::printf ("channel %d\tlevel %.3f dBFS (in-process %.3f, dry %.3f)\tdifference %s"
                     "\tspectrum within %.4f dB of in-process at %d frequencies\tprocessed: %.2f dB re dry\n",
                     c + 1, dB (levelReceived), dB (levelExpected), dB (levelDry), difference.toRawUTF8(),
                     worstBand, (int) std::size (frequencies), dB (fromDry / levelDry));

        // The same processing: equal levels and spectra, and a difference far
        // below the signal. And processing at all: far from the dry signal.
        const bool same = std::abs (dB (levelReceived / levelExpected)) < 0.05 && worstBand < 0.1
                          && dB (residual / levelExpected) < -80.0;
        const bool processed = levelReceived > 0.05 && dB (fromDry / levelDry) > -30.0;
        if (! same)
            std::cerr << "halcyra_jack_probe: channel " << c + 1 << " does not match the in-process processor\n";
        if (! processed)
            std::cerr << "halcyra_jack_probe: channel " << c + 1 << " came back silent or unprocessed\n";
        ok = ok && same && processed;
    }
    return ok ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String command = argc > 1 ? argv[1] : "";
    if (command == "state" && argc == 3)
    {
        std::cout << stateOfProgram (juce::String (argv[2]).getIntValue()) << std::endl;
        return 0;
    }
    if ((command != "ports" && command != "compare") || argc < 3)
        return fail ("usage: halcyra_jack_probe state PROGRAM | ports CLIENT [SECONDS] | compare CLIENT PROGRAM [SECONDS]");

    const juce::String name (argv[2]);
    const int program = command == "compare" && argc > 3 ? juce::String (argv[3]).getIntValue() : 0;
    const int secondsArg = command == "compare" ? 4 : 3;
    const double seconds = argc > secondsArg ? juce::String (argv[secondsArg]).getDoubleValue() : 20.0;

    jack_status_t status {};
    jack_client_t* client = jack_client_open ("halcyra-probe", JackNoStartServer, &status);
    if (client == nullptr)
        return fail ("cannot reach the JACK server (status 0x" + juce::String::toHexString ((int) status) + ")");

    int result;
    if (command == "ports")
    {
        Ports ports;
        result = waitForStereoClient (client, name, seconds, ports) && checkPorts (ports, name)
                     ? 0 : fail ("no client '" + name + "' with exactly two inputs and two outputs");
    }
    else
    {
        result = compare (client, name, program, seconds);
    }
    jack_client_close (client);
    return result;
}

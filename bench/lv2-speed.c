/* A one-block LV2 host that times plug-ins against one another in one run:
 * each plug-in gets the same stereo 48 kHz pink noise in blocks of FRAMES
 * samples, and every round runs all of them one after another (so a change
 * of load hits them alike); the best round of each is reported as a
 * realtime factor (seconds of audio per CPU second of this thread).
 *
 * Usage: lv2-speed FRAMES SECONDS ROUNDS PLUGIN...
 * PLUGIN: LABEL|URI[|SETTING,...] where a SETTING is symbol=value for a
 * control port, or @URI=value for a parameter set through a patch:Set
 * message (plug-ins whose parameters are not ports). Ports not named keep
 * their defaults.
 *
 * Built by bench/lv2-speed.sh; needs liblilv-dev. */

#define _GNU_SOURCE
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Loads the plug-ins named on the command line through lilv, wires their ports to buffers owned
   here, and times them on the same noise. Set-up runs once per plug-in: its settings become
   control port values or a prepared atom sequence, then it is instantiated, connected and
   activated. The timing loop afterwards copies noise in, refreshes the atom buffers and calls run,
   keeping the best factor. URIs in the options, the messages and the plug-ins' own requests all go
   through one table of ids, so numbers agree on both sides. */
#define MAX_URIS 256
#define ATOM_CAPACITY 65536
static char* uris[MAX_URIS];
static int numUris;

/* An id is the table index plus one, because LV2 reserves 0 for "not mapped"; a full table answers
   0. The search comes first so that a URI asked for twice gets the same id. */
static LV2_URID map (LV2_URID_Map_Handle h, const char* uri)
{
    (void) h;
    for (int i = 0; i < numUris; ++i)
        if (strcmp (uris[i], uri) == 0)
            return (LV2_URID) (i + 1);
    if (numUris == MAX_URIS)
        return 0;
    /* The table keeps its own copy, since the caller's string may not outlive the call. Copies are
       never freed, so pointers handed out by unmap stay valid. */
    uris[numUris] = strdup (uri);
    return (LV2_URID) ++numUris;
}

static const char* unmap (LV2_URID_Unmap_Handle h, LV2_URID urid)
{
    (void) h;
    return urid >= 1 && (int) urid <= numUris ? uris[urid - 1] : NULL;
}

/* CPU time of the calling thread, so time spent descheduled is not counted, and neither is work a
   plug-in does on threads of its own. */
static double threadSeconds (void)
{
    struct timespec t;
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

/* Everything one plug-in needs between set-up and the timing loop. The ports point straight into
   these buffers, so they must stay allocated and in place as long as the instance runs. The array
   is allocated with calloc, which is what makes absent atom ports NULL and best start at 0. */
typedef struct
{
    char label[128];
    LilvInstance* instance;
    float* controls;         /* one value per port */
    float* audioIn[2];
    float* audioOut[2];
    LV2_Atom_Sequence* atomIn;  /* NULL when the plug-in has no atom input */
    LV2_Atom_Sequence* atomOut;
    uint8_t pendingSets[ATOM_CAPACITY]; /* the patch:Set messages for the first block */
    uint32_t pendingSize;
    double best;
} Plugin;

static LV2_URID_Map mapFeature = { NULL, map };
static LV2_URID_Unmap unmapFeature = { NULL, unmap };

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        fprintf (stderr, "usage: %s FRAMES SECONDS ROUNDS LABEL|URI[|SETTING,...]...\n", argv[0]);
        return 2;
    }
    const int frames = atoi (argv[1]);
    const double seconds = atof (argv[2]);
    const int rounds = atoi (argv[3]);
    const double rate = 48000.0;
    const int numPlugins = argc - 4;

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    const LilvPlugins* all = lilv_world_get_all_plugins (world);
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

    const LV2_URID atomSequence = map (NULL, LV2_ATOM__Sequence), atomChunk = map (NULL, LV2_ATOM__Chunk);
    const LV2_URID atomInt = map (NULL, LV2_ATOM__Int), atomFloat = map (NULL, LV2_ATOM__Float);
    const int32_t maxBlock = frames, minBlock = 1;
    const float sampleRateOption = (float) rate;
    /* The values are passed by address, so the variables above must live as long as the instances
       do. The all-zero entry ends the list. */
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map (NULL, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, map (NULL, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, map (NULL, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float),
          atomFloat, &sampleRateOption },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    LV2_Feature mapF = { LV2_URID__map, &mapFeature }, unmapF = { LV2_URID__unmap, &unmapFeature };
    LV2_Feature optionsF = { LV2_OPTIONS__options, options };
    LV2_Feature boundedF = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature* features[] = { &mapF, &unmapF, &optionsF, &boundedF, NULL };

    /* Pink noise (Kellett's economy filter), 10 s per channel. */
    const long sourceLength = (long) rate * 10;
    float* source[2];
    unsigned noiseState = 12345;
    for (int c = 0; c < 2; ++c)
    {
        source[c] = malloc (sizeof (float) * (size_t) sourceLength);
        float b0 = 0, b1 = 0, b2 = 0;
        for (long i = 0; i < sourceLength; ++i)
        {
            /* Unsigned arithmetic wraps, which the generator relies on. Bits 8 to 23 give 0 to
               65535, scaled to -1 up to just below 1. The state runs on from the left channel into
               the right, so the channels differ while every run of the program gets the same
               noise. */
            noiseState = noiseState * 1103515245u + 12345u;
            const float white = (float) ((noiseState >> 8) & 0xffff) / 32768.0f - 1.0f;
            b0 = 0.99765f * b0 + white * 0.0990460f;
            b1 = 0.96300f * b1 + white * 0.2965164f;
            b2 = 0.57000f * b2 + white * 1.0526913f;
            source[c][i] = 0.25f * (b0 + b1 + b2 + white * 0.1848f);
        }
    }

    Plugin* plugins = calloc ((size_t) numPlugins, sizeof (Plugin));
    for (int k = 0; k < numPlugins; ++k)
    {
        Plugin* p = &plugins[k];
        /* strtok writes into its string, so it works on a copy and argv stays whole for the error
           message. All three fields are taken before the settings are split, because strtok
           remembers only one string at a time. */
        char* argument = strdup (argv[4 + k]);
        char* label = strtok (argument, "|");
        char* uri = strtok (NULL, "|");
        char* settings = strtok (NULL, "|");
        if (! label || ! uri)
        {
            fprintf (stderr, "bad plugin: %s\n", argv[4 + k]);
            return 2;
        }
        snprintf (p->label, sizeof p->label, "%s", label);
        LilvNode* uriNode = lilv_new_uri (world, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (all, uriNode);
        if (! plugin)
        {
            fprintf (stderr, "no plug-in %s\n", uri);
            return 1;
        }
        const uint32_t ports = lilv_plugin_get_num_ports (plugin);
        p->controls = calloc (ports, sizeof (float));
        float* defaults = calloc (ports, sizeof (float));
        /* Ports without a default come back as NaN. Settings from the command line overwrite
           entries here, and the result is copied to the controls when the ports are connected. */
        lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);

        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeature);
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_set_buffer (&forge, p->pendingSets, sizeof p->pendingSets);
        /* The sequence is opened even if no message follows; it is then a valid empty one. */
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        for (char* s = settings ? strtok (settings, ",") : NULL; s; s = strtok (NULL, ","))
        {
            /* Splits at the last equals sign, so a URI that contains one stays whole:
               "@urn:a=b=0.5" gives "@urn:a=b" and 0.5. A piece without any is skipped. */
            char* eq = strrchr (s, '=');
            if (! eq)
                continue;
            *eq = '\0';
            const float value = (float) atof (eq + 1);
            if (s[0] == '@')
            {
                LV2_Atom_Forge_Frame object;
                /* An event in a sequence starts with its time stamp, so this must precede the
                   object. Frame 0 puts all the messages at the start of the block. */
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &object, 0, map (NULL, LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, map (NULL, LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, map (NULL, s + 1));
                lv2_atom_forge_key (&forge, map (NULL, LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                lv2_atom_forge_pop (&forge, &object);
                continue;
            }
            LilvNode* symbol = lilv_new_string (world, s);
            const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
            lilv_node_free (symbol);
            if (! port)
            {
                fprintf (stderr, "%s: no port %s\n", label, s);
                return 1;
            }
            defaults[lilv_port_get_index (plugin, port)] = value;
        }
        lv2_atom_forge_pop (&forge, &sequenceFrame);
        /* An atom's size field leaves out its own 8-byte header, which is added back for the copy.
           With no messages the body is 8 bytes and the total 16, so the size is not zero even
           then. */
        p->pendingSize = (uint32_t) (sizeof (LV2_Atom) + ((LV2_Atom*) p->pendingSets)->size);

        p->instance = lilv_plugin_instantiate (plugin, rate, features);
        if (! p->instance)
        {
            fprintf (stderr, "%s: could not instantiate\n", label);
            return 1;
        }
        int audioIns = 0, audioOuts = 0;
        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const int isInput = lilv_port_is_a (plugin, port, inputClass);
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                /* Further audio ports beyond the first two of a direction also get a buffer, but
                   it is not kept: such an input stays silent. The counters stop at two, so the
                   check after the loop refuses only plug-ins with fewer. */
                float* buffer = calloc ((size_t) frames, sizeof (float));
                if (isInput && audioIns < 2)
                    p->audioIn[audioIns++] = buffer;
                else if (! isInput && audioOuts < 2)
                    p->audioOut[audioOuts++] = buffer;
                lilv_instance_connect_port (p->instance, i, buffer);
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                /* The port is tied to this element's address, not to its value, so the controls
                   array must not be moved or freed afterwards. */
                p->controls[i] = isnan (defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port (p->instance, i, &p->controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                /* aligned_alloc wants a size that is a multiple of the alignment; 65536 is 1024
                   times 64. */
                LV2_Atom_Sequence* seq = aligned_alloc (64, ATOM_CAPACITY);
                memset (seq, 0, ATOM_CAPACITY);
                if (isInput)
                    p->atomIn = seq;
                else
                    p->atomOut = seq;
                lilv_instance_connect_port (p->instance, i, seq);
            }
            else
                lilv_instance_connect_port (p->instance, i, NULL);
        }
        if (audioIns != 2 || audioOuts != 2)
        {
            fprintf (stderr, "%s: not a stereo plug-in (%d in, %d out)\n", label, audioIns, audioOuts);
            return 1;
        }
        free (defaults);
        lilv_node_free (uriNode);
        free (argument);
        lilv_instance_activate (p->instance);
    }

    long position = 0;
    /* The warm-up round is a full one whose factor is dropped. It also takes the blocks that
       deliver the patch:Set messages, so their handling stays out of the reported rounds. */
    for (int round = -1; round < rounds; ++round) /* round -1 warms up */
        for (int k = 0; k < numPlugins; ++k)
        {
            Plugin* p = &plugins[k];
            const long blocks = (long) (seconds * rate) / frames;
            /* Starting over at 0 gives all plug-ins the same stretch of noise in all rounds. */
            position = 0;
            const double t0 = threadSeconds();
            for (long b = 0; b < blocks; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    memcpy (p->audioIn[c], source[c] + position, sizeof (float) * (size_t) frames);
                /* Keeps a whole block readable from any position. With 256 frames the modulus is
                   479744, so the last start is 479488 and position returns to 0 after 1874 blocks. */
                position = (position + frames) % (sourceLength - frames);
                if (p->atomIn)
                {
                    if (p->pendingSize)
                    {
                        memcpy (p->atomIn, p->pendingSets, p->pendingSize);
                        /* Clearing the size makes this a one-time delivery; later blocks take the
                           other branch, which empties the sequence so the messages are not seen
                           again. */
                        p->pendingSize = 0;
                    }
                    else
                    {
                        p->atomIn->atom.type = atomSequence;
                        p->atomIn->atom.size = sizeof (LV2_Atom_Sequence_Body);
                        p->atomIn->body.unit = 0;
                        p->atomIn->body.pad = 0;
                    }
                }
                if (p->atomOut)
                {
                    /* By LV2 convention the host announces the room in an output buffer before
                       run, and the plug-in replaces that with what it wrote. It therefore has to
                       be set again for each block, here to 65528 bytes after the header. */
                    p->atomOut->atom.type = atomChunk;
                    p->atomOut->atom.size = ATOM_CAPACITY - sizeof (LV2_Atom);
                }
                lilv_instance_run (p->instance, (uint32_t) frames);
            }
            const double t = threadSeconds() - t0;
            /* Counts the samples really processed, since the block count is rounded down: 10 s in
               512-frame blocks is 937 blocks, or 479744 samples. If those took 0.05 s of CPU time,
               the factor is about 200. */
            const double factor = (double) (blocks * frames) / rate / t;
            if (round >= 0 && factor > p->best)
                p->best = factor;
        }

    for (int k = 0; k < numPlugins; ++k)
        printf ("%-100s %6.0fx\n", plugins[k].label, plugins[k].best);
    return 0;
}

#pragma once

// Decoding in a separate process. The system's libvorbis divides by zero on
// some damaged Ogg Vorbis files (a SIGFPE in its residue decoding), and the
// framework's MP3 decoder has written past its buffers on crafted frames: a
// fault of a decoder must not take the renderer, its batch and its temporary
// files with it. So those kinds are decoded by a child process (this same
// program, started with decoderChildFlag) that streams the samples back
// through a pipe; a child that crashes, stops answering or reports a failure
// ends in a clear error for that file alone.

#include "AudioInput.h"

namespace hrender
{

// argv[1] of a decoding child; argv[2] is the file. It is no option of the
// renderer's: see isDecoderChildCall().
inline constexpr const char* decoderChildFlag = "--decode-child";
// The environment variable that carries a child's key.
inline constexpr const char* decoderKeyVariable = "HALCYRA_DECODER_KEY";

// True for the kinds decoded in a child process.
bool decodesInChildProcess (FileKind kind);

// Starts a child that decodes file (known to be of this kind).
Status openInDecoderProcess (const juce::File& file, FileKind kind, std::unique_ptr<InputSource>& source);

// True when this process is a decoding child that openInDecoderProcess()
// started: argv is { program, decoderChildFlag, file }, and the child holds a
// key that only its parent can have given it. The parent draws a new random
// key for each child, puts it in the child's environment and writes it into
// a pipe that becomes the child's standard input; the child reads it there
// and compares. A command line typed or scripted by anyone else (without the
// key, or with it but not on a pipe from the process that made it) is not a
// decoding child: the renderer then parses it as usual and refuses the flag
// as an unknown option, with a one-line usage error.
bool isDecoderChildCall (int argc, char** argv);

// The child's side: decodes path in this process and writes the result to
// standard output. Returns the process's exit status.
int runDecoderChild (const char* path);

// How a message names a decoder killed by this signal, e.g. "crashed on it
// (segmentation fault)".
juce::String crashedOnItWords (int signal);

// The program a child runs; by default this process's own executable. A test
// program that reads files through the renderer's code in-process points it
// at the renderer.
void setDecoderProgram (const juce::String& path);

} // namespace hrender

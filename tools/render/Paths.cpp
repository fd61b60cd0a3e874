/*
 * Takes paths apart and joins them as raw bytes, so that a file name that is not valid UTF-8 still
 * reaches the system unchanged. The functions turn a juce::String into bytes, cut or extend those
 * at slashes and dots, and go back through pathFromBytes() and fileAt(), which skips JUCE's own
 * path checks. Relative paths therefore have to enter through fileFromArgument(), which makes them
 * absolute. displayText() is the exception: its result is for reading and may no longer name the
 * file.
 */
#include "Paths.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace hrender
{
namespace
{
std::string currentFolder()
{
    // ERANGE means the path did not fit, so the buffer doubles until it does.
    std::vector<char> buffer (4096);
    while (::getcwd (buffer.data(), buffer.size()) == nullptr)
    {
        if (errno != ERANGE)
            return "/";
        buffer.resize (buffer.size() * 2);
    }
    return buffer.data();
}

// Length of the well-formed UTF-8 sequence at b[i], or 0 if there is none.
size_t utf8SequenceAt (const std::string& b, size_t i)
{
    // Unsigned, because a plain char may be negative from 0x80 up and would fail the range tests
    // below.
    const auto byte = [&b] (size_t k) { return static_cast<unsigned char> (b[k]); };
    const auto c = byte (i);
    if (c < 0x80)
        return 1;
    size_t n = 0;
    unsigned low = 0x80, high = 0xbf; // the range of the second byte
    // 0xc0 and 0xc1 are left out: they could only begin overlong forms.
    if (c >= 0xc2 && c <= 0xdf)
        n = 2;
    else if (c >= 0xe0 && c <= 0xef)
    {
        n = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
        high = c == 0xed ? 0x9f : 0xbf; // no surrogates
    }
    else if (c >= 0xf0 && c <= 0xf4)
    {
        n = 4;
        low = c == 0xf0 ? 0x90 : 0x80;  // no overlong forms
        high = c == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
    }
    else
        return 0;
    // The length is tested first, so the reads after it stay inside the string: the bytes e2 82 at
    // the very end need n = 3 with two left, and give 0.
    if (i + n > b.size() || byte (i + 1) < low || byte (i + 1) > high)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if ((byte (i + k) & 0xc0) != 0x80)
            return 0;
    return n;
}
} // namespace

juce::String pathFromBytes (const char* bytes, size_t size)
{
    // The (start, end) form copies the bytes as they are; the others decode.
    return size == 0 ? juce::String() : juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + size));
}

juce::String pathFromBytes (const std::string& bytes) { return pathFromBytes (bytes.data(), bytes.size()); }

std::string bytesOf (const juce::String& path) { return path.toRawUTF8(); }

bool isUtf8 (const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size();)
    {
        const auto n = utf8SequenceAt (bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

juce::String displayText (const juce::String& text)
{
    const auto bytes = bytesOf (text);
    std::string shown;
    for (size_t i = 0; i < bytes.size();)
    {
        const auto n = utf8SequenceAt (bytes, i);
        // A bad byte becomes one U+FFFD and the scan moves on by a single byte, so a valid
        // sequence right after it is still kept.
        shown += n == 0 ? std::string ("\xef\xbf\xbd") : bytes.substr (i, n);
        i += n == 0 ? 1 : n;
    }
    return pathFromBytes (shown);
}

// Resolves "." and ".." by text alone, without asking the file system, so symlinks are not
// followed: "/a/b/../c" becomes "/a/c" even if b is a link. Repeated and trailing slashes vanish,
// ".." at the root stays there, and an empty argument gives the current folder.
juce::File fileFromArgument (const juce::String& path)
{
    const auto given = bytesOf (path);
    const auto full = given.empty() || given[0] != '/' ? currentFolder() + "/" + given : given;

    std::vector<std::string> steps;
    for (size_t at = 0; at <= full.size();)
    {
        auto end = full.find ('/', at);
        if (end == std::string::npos)
            end = full.size();
        const auto step = full.substr (at, end - at);
        if (step == "..")
        {
            if (! steps.empty())
                steps.pop_back();
        }
        else if (! step.empty() && step != ".")
        {
            steps.push_back (step);
        }
        at = end + 1;
    }
    std::string joined;
    for (const auto& s : steps)
        joined += "/" + s;
    return fileAt (pathFromBytes (joined.empty() ? std::string ("/") : joined));
}

juce::File fileAt (const juce::String& absolutePath) { return juce::File::createFileWithoutCheckingPath (absolutePath); }

juce::String nameOf (const juce::File& f)
{
    const auto b = bytesOf (f.getFullPathName());
    const auto slash = b.rfind ('/');
    return pathFromBytes (slash == std::string::npos ? b : b.substr (slash + 1));
}

// The folder of "/a" is "/", and that of "/" is "/" itself; makeFolder() relies on this to end its
// recursion.
juce::File folderOf (const juce::File& f)
{
    const auto b = bytesOf (f.getFullPathName());
    const auto slash = b.rfind ('/');
    if (slash == std::string::npos)
        return fileAt (pathFromBytes (currentFolder()));
    return fileAt (pathFromBytes (slash == 0 ? std::string ("/") : b.substr (0, slash)));
}

juce::File childOf (const juce::File& folder, const juce::String& name)
{
    auto b = bytesOf (folder.getFullPathName());
    // The root already ends in a slash; adding another would give "//name".
    if (b.empty() || b.back() != '/')
        b += '/';
    return fileAt (pathFromBytes (b + bytesOf (name)));
}

// The result includes the dot: "a.tar.gz" gives ".gz", and ".hidden" is all extension, which
// leaves withoutExtension() an empty name. In "d.x/file" the dot belongs to a folder, so there is
// none.
juce::String extensionOf (const juce::String& name)
{
    const auto b = bytesOf (name);
    const auto dot = b.rfind ('.');
    const auto slash = b.rfind ('/');
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot))
        return {};
    return pathFromBytes (b.substr (dot));
}

juce::String withoutExtension (const juce::String& name)
{
    const auto b = bytesOf (name);
    return pathFromBytes (b.substr (0, b.size() - bytesOf (extensionOf (name)).size()));
}

bool endsWithAsciiIgnoringCase (const juce::String& bytes, const char* suffix)
{
    const auto b = bytesOf (bytes);
    const auto n = std::strlen (suffix);
    if (b.size() < n)
        return false;
    for (size_t k = 0; k < n; ++k)
    {
        const auto x = static_cast<unsigned char> (b[b.size() - n + k]), y = static_cast<unsigned char> (suffix[k]);
        // Only A to Z are folded, so bytes of other characters must match exactly, whatever the
        // locale.
        const auto lower = [] (unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char> (c + 32) : c; };
        if (lower (x) != lower (y))
            return false;
    }
    return true;
}

} // namespace hrender

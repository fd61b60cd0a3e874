#include "EditorInputSupport.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace editortest;

// The editor's size as the user chooses it: the steps, the keys and the menu,
// the remembered size, the drawing at scale and the host's own scale on top.
// The test program runs with XDG_CONFIG_HOME in a folder of its own (see
// TestMain.cpp), so no user's settings are read or written.

namespace
{
juce::File settings() { return editorZoom::settingsFile(); }

// Each test starts with no remembered size.
struct ZoomTest : ::testing::Test
{
    void SetUp() override { settings().getParentDirectory().deleteRecursively(); }
    void TearDown() override { settings().getParentDirectory().deleteRecursively(); }
};

int rememberedInFile()
{
    for (const auto& line : juce::StringArray::fromLines (settings().loadFileAsString()))
        if (line.startsWith ("zoom="))
            return line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
    return -1;
}

juce::Rectangle<int> scaled (juce::Rectangle<int> r, int percent)
{
    return { r.getX() * percent / 100, r.getY() * percent / 100, r.getWidth() * percent / 100, r.getHeight() * percent / 100 };
}
} // namespace

// Ctrl with '+' or '=' goes one step up, Ctrl '-' one step down, Ctrl '0' back
// to 100 %, whichever control holds the keyboard focus; each change resizes
// the editor to 780 x 420 x zoom and is remembered: by every editor opened
// from now on at once, in the file once it is written (here at once, with
// flush(); see ABurstOfPressesWritesTheFileOnce for when an editor does it).
TEST_F (ZoomTest, KeysStepTheSizeAndTheSizeIsRemembered)
{
    OpenEditor e;
    EXPECT_EQ (e.editor.getZoom(), 100);
    EXPECT_EQ (e.editor.getBounds(), juce::Rectangle<int> (0, 0, 780, 420));

    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto ctrlShift = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
    struct Key { int code; juce::ModifierKeys mods; int focusChild; int zoomAfter; };
    const Key keys[] = {
        { '+', ctrlShift, -1, 125 },  { '=', ctrl, -1, 150 },       { '=', ctrl, 0, 175 },
        { '+', ctrlShift, 9, 200 },   { juce::KeyPress::numberPadAdd, ctrl, presetBoxIndex, 250 },
        { '=', ctrl, nextButtonIndex, 300 }, { '=', ctrl, -1, 300 },   // stays at the top
        { '-', ctrl, 3, 250 },        { juce::KeyPress::numberPadSubtract, ctrl, -1, 200 },
        { '0', ctrl, 7, 100 },        { '-', ctrl, -1, 100 },        // stays at the bottom
        { '=', {}, -1, 100 },         { '+', juce::ModifierKeys::shiftModifier, 0, 100 }, // no Ctrl: no zoom
        { '=', juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier), -1, 100 },
    };
    int expectedFile = -1;
    for (const auto& k : keys)
    {
        SCOPED_TRACE ("key " + std::to_string (k.code) + " on child " + std::to_string (k.focusChild));
        e.focus (k.focusChild < 0 ? static_cast<juce::Component&> (e.editor) : *e.editor.getChildComponent (k.focusChild));
        const int before = e.editor.getZoom();
        e.window.press (k.code, k.mods);
        EXPECT_EQ (e.editor.getZoom(), k.zoomAfter);
        EXPECT_EQ (e.editor.getWidth(), 780 * k.zoomAfter / 100);
        EXPECT_EQ (e.editor.getHeight(), 420 * k.zoomAfter / 100);
        if (k.mods.isCtrlDown() && ! k.mods.isAltDown())
            expectedFile = k.zoomAfter;
        EXPECT_TRUE (editorZoom::flush());
        EXPECT_EQ (rememberedInFile(), expectedFile) << "from " << before;
    }

    // A new editor, in this host or any other, opens at the size last chosen.
    e.focus (e.editor);
    e.window.press ('=', ctrl);
    HalcyraEditor next (e.processor);
    EXPECT_EQ (next.getZoom(), 125);
    EXPECT_EQ (next.getBounds(), juce::Rectangle<int> (0, 0, 975, 525));
}

// A missing, damaged or foreign settings file opens at 100 %; the next change
// replaces it with a good one.
TEST_F (ZoomTest, ADamagedSettingsFileMeansOneHundredAndIsReplaced)
{
    struct Row { const char* name; std::string content; int opensAt; };
    const Row rows[] = {
        { "missing", "", 100 },
        { "empty", std::string(), 100 },
        { "a step", "zoom=150\n", 150 },
        { "a step, no newline", "zoom=250", 250 },
        { "not a step", "zoom=140\n", 100 },
        { "too large", "zoom=1500\n", 100 },
        { "negative", "zoom=-150\n", 100 },
        { "not a number", "zoom=big\n", 100 },
        { "cut short", "zo", 100 },
        { "binary", std::string ("\x00\xff\xfe zoom=\x01", 10), 100 },
        { "the last line counts", "zoom=200\nzoom=175\n", 175 },
        { "far too long", std::string (100000, 'z') + "\nzoom=150\n", 100 },
    };
    HalcyraProcessor processor;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        settings().getParentDirectory().deleteRecursively();
        if (std::string (row.name) != "missing")
        {
            settings().getParentDirectory().createDirectory();
            settings().replaceWithData (row.content.data(), row.content.size());
        }
        HalcyraEditor editor (processor);
        EXPECT_EQ (editor.getZoom(), row.opensAt);
        EXPECT_EQ (editor.getWidth(), 780 * row.opensAt / 100);

        editor.setZoom (editorZoom::stepUp (row.opensAt), true);
        EXPECT_TRUE (editorZoom::flush());
        EXPECT_EQ (settings().loadFileAsString().fromFirstOccurrenceOf ("\n", false, false), 
                   "zoom=" + juce::String (editorZoom::stepUp (row.opensAt)) + "\n");
        EXPECT_EQ (HalcyraEditor (processor).getZoom(), editorZoom::stepUp (row.opensAt));
    }
}

// The file lives in $XDG_CONFIG_HOME/Halcyra, or in ~/.config/Halcyra when
// XDG_CONFIG_HOME is unset, empty or relative; it is written under another
// name and renamed, so no half-written file is ever in its place.
TEST_F (ZoomTest, TheSettingsFileFollowsXdgConfigHome)
{
    const juce::String xdg = std::getenv ("XDG_CONFIG_HOME");
    const juce::String home = std::getenv ("HOME");
    const auto scratch = juce::File::createTempFile ("home");
    scratch.createDirectory();
    setenv ("HOME", scratch.getFullPathName().toRawUTF8(), 1);

    struct Row { const char* xdg; juce::File expected; };
    const Row rows[] = {
        { xdg.toRawUTF8(), juce::File (xdg).getChildFile ("Halcyra/editor.settings") },
        { nullptr, scratch.getChildFile (".config/Halcyra/editor.settings") },
        { "", scratch.getChildFile (".config/Halcyra/editor.settings") },
        { "relative/config", scratch.getChildFile (".config/Halcyra/editor.settings") },
    };
    for (const auto& row : rows)
    {
        const juce::String value = row.xdg == nullptr ? "(unset)" : row.xdg;
        SCOPED_TRACE (value.toStdString());
        if (row.xdg == nullptr)
            unsetenv ("XDG_CONFIG_HOME");
        else
            setenv ("XDG_CONFIG_HOME", row.xdg, 1);
        EXPECT_EQ (editorZoom::settingsFile(), row.expected);
        EXPECT_TRUE (editorZoom::save (200));
        EXPECT_EQ (row.expected.loadFileAsString(), "# Halcyra's editor size, as the user last chose it (percent)\nzoom=200\n");
        EXPECT_EQ (row.expected.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*", 
                                                                   juce::File::FollowSymlinks::no).size(), 1)
            << "a temporary file was left behind";
        EXPECT_EQ (editorZoom::load(), 200);
    }
    setenv ("XDG_CONFIG_HOME", xdg.toRawUTF8(), 1);
    setenv ("HOME", home.toRawUTF8(), 1);
    scratch.deleteRecursively();
}

// The right-click menu: "Size", the seven steps, the present one ticked;
// choosing one sets it and remembers it. An assistive tool's "show menu" on
// the window is what opens it without a mouse.
TEST_F (ZoomTest, TheSizeMenuListsTheStepsWithThePresentOneTicked)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    editor.setZoom (175, false);

    const auto menu = editor.createSizeMenu();
    juce::PopupMenu::MenuItemIterator top (menu);
    ASSERT_TRUE (top.next());
    EXPECT_EQ (top.getItem().text, "Size");
    ASSERT_NE (top.getItem().subMenu, nullptr);
    const auto* sizes = top.getItem().subMenu.get();
    EXPECT_FALSE (top.next());

    std::vector<juce::PopupMenu::Item> items;
    for (juce::PopupMenu::MenuItemIterator it (*sizes); it.next();)
        items.push_back (it.getItem());
    ASSERT_EQ (items.size(), editorZoom::steps.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ (items[i].text, juce::String (editorZoom::steps[i]) + " %");
        EXPECT_EQ (items[i].isTicked, editorZoom::steps[i] == 175) << items[i].text;
        EXPECT_TRUE (items[i].isEnabled);
    }

    items[1].action(); // "125 %"
    EXPECT_EQ (editor.getZoom(), 125);
    EXPECT_EQ (editor.getWidth(), 975);
    EXPECT_TRUE (editorZoom::flush());
    EXPECT_EQ (rememberedInFile(), 125);

    HeadlessWindow window (editor);
    auto* handler = editor.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::showMenu));
}

// At every size the controls keep their places in faceplate units and sit at
// those places times the zoom; the faceplate is the same drawing at that
// scale: the framework's own vector rendering of the 100 % editor at that
// scale, pixel for pixel within the anti-aliasing, not an enlarged bitmap.
TEST_F (ZoomTest, TheFaceplateIsTheSameDrawingAtScale)
{
    HalcyraProcessor processor;
    HalcyraEditor reference (processor);
    for (int percent : { 150, 200 })
    {
        SCOPED_TRACE (std::to_string (percent) + " %");
        HalcyraEditor editor (processor);
        editor.setZoom (percent, false);
        EXPECT_EQ (editor.getWidth(), 780 * percent / 100);
        EXPECT_EQ (editor.getHeight(), 420 * percent / 100);
        for (int i = 0; i < numChildren; ++i)
        {
            auto* c = editor.getChildComponent (i);
            EXPECT_EQ (c->getBounds(), reference.getChildComponent (i)->getBounds()) << "child " << i;
            EXPECT_EQ (c->getBoundsInParent(), scaled (c->getBounds(), percent)) << "child " << i;
        }

        const float scale = (float) percent / 100.0f;
        const auto zoomed = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        const auto vector = reference.createComponentSnapshot (reference.getLocalBounds(), true, scale);
        ASSERT_EQ (zoomed.getBounds(), vector.getBounds());

        // The same image enlarged as a bitmap, for contrast.
        const auto small = reference.createComponentSnapshot (reference.getLocalBounds(), true, 1.0f);
        double vectorDiff = 0.0, bitmapDiff = 0.0;
        int far = 0;
        for (int y = 0; y < zoomed.getHeight(); ++y)
            for (int x = 0; x < zoomed.getWidth(); ++x)
            {
                const auto d = maxChannelError (pixel (zoomed, x, y), pixel (vector, x, y));
                vectorDiff += d;
                far += d > 24.0 ? 1 : 0;
                bitmapDiff += maxChannelError (pixel (zoomed, x, y),
                                               pixel (small, (int) (x / scale), (int) (y / scale)));
            }
        const double pixels = (double) zoomed.getWidth() * zoomed.getHeight();
        EXPECT_LT (vectorDiff / pixels, 0.05) << "mean difference from the vector rendering";
        EXPECT_LT (far, (int) (pixels * 1e-4)) << "pixels far from the vector rendering";
        EXPECT_GT (bitmapDiff / pixels, 10.0 * std::max (vectorDiff / pixels, 0.01))
            << "as close to an enlarged bitmap as to the vector rendering";
    }
}

// At 100 % nothing of the zoom is in the way: no transform on any control.
TEST_F (ZoomTest, OneHundredPercentHasNoTransform)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    editor.setZoom (200, false);
    editor.setZoom (100, false);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 780, 420));
    for (int i = 0; i < numChildren; ++i)
        EXPECT_FALSE (editor.getChildComponent (i)->isTransformed()) << i;
}

// The lamp's repaint area, and the focus mark's, scale with the faceplate.
TEST_F (ZoomTest, RepaintAreasScale)
{
    for (int percent : { 100, 150, 300 })
    {
        SCOPED_TRACE (std::to_string (percent) + " %");
        HalcyraProcessor processor;
        HalcyraEditor editor (processor);
        editor.setZoom (percent, false);
        editor.setVisible (true);
        auto* recorder = new RepaintRecorder();
        editor.setCachedComponentImage (recorder);
        recorder->clear();
        processor.lfoValue.store (0.0f);
        tick (editor);
        EXPECT_EQ (recorder->wholeRepaints, 0);
        ASSERT_EQ (recorder->areas.size(), 1u);
        EXPECT_EQ (recorder->areas[0], scaled ({ 592, 102, 32, 32 }, percent));
        editor.setCachedComponentImage (nullptr);
    }
}

// The host's scale (VST3's content scale, LV2's ui:scaleFactor, which the
// framework's wrappers hand to the editor as its scale factor) multiplies
// with the user's zoom, in either order.
TEST_F (ZoomTest, TheHostsScaleMultipliesWithTheZoom)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    juce::Component host;
    host.addAndMakeVisible (editor);

    for (float hostScale : { 1.0f, 2.0f, 1.5f })
        for (int percent : { 100, 150, 200 })
        {
            SCOPED_TRACE (std::to_string (hostScale) + " x " + std::to_string (percent) + " %");
            editor.setScaleFactor (hostScale);
            editor.setZoom (percent, false);
            const auto onScreen = editor.getBoundsInParent();
            EXPECT_EQ (onScreen.getWidth(), juce::roundToInt (780.0f * hostScale * (float) percent / 100.0f));
            EXPECT_EQ (onScreen.getHeight(), juce::roundToInt (420.0f * hostScale * (float) percent / 100.0f));
            editor.setZoom (100, false);
            editor.setScaleFactor (1.0f);
            editor.setZoom (percent, false);
            editor.setScaleFactor (hostScale);
            EXPECT_EQ (editor.getBoundsInParent(), onScreen);
        }
    host.removeChildComponent (&editor);
}

// A host that refuses the new size and keeps its window at the size of the
// step before leaves that step in place.
TEST_F (ZoomTest, AHostThatKeepsTheOldSizeKeepsTheOldStep)
{
    HalcyraProcessor processor;
    HalcyraEditor editor (processor);
    editor.setZoom (150, false);
    editor.setSize (780, 420); // the host's window, as it was
    EXPECT_EQ (editor.getZoom(), 100);
    for (int i = 0; i < numChildren; ++i)
        EXPECT_FALSE (editor.getChildComponent (i)->isTransformed()) << i;

    editor.setZoom (200, false);
    editor.setSize (1170, 630); // the host holds 150 %
    EXPECT_EQ (editor.getZoom(), 150);
    EXPECT_EQ (editor.getChildComponent (0)->getBoundsInParent(), scaled ({ 28, 112, 120, 134 }, 150));
}

// The saved state does not carry the size: a project stays the same on a
// machine with another screen.
TEST_F (ZoomTest, TheSavedStateIsUnchanged)
{
    HalcyraProcessor processor;
    juce::MemoryBlock before, after;
    processor.getStateInformation (before);
    {
        HalcyraEditor editor (processor);
        editor.setZoom (250, true);
    }
    processor.getStateInformation (after);
    EXPECT_EQ (before, after);
}

namespace
{
// The flushes and renames this program makes while a SyncLog lives: the
// render tests' log (render/shim/SyncLog.cpp), linked into this program, so
// that its fsync and rename stand in front of the C library's.
struct SyncLog
{
    struct Entry
    {
        juce::String what, path, to;
    };

    SyncLog() { setenv ("HALCYRA_SYNC_LOG", file.getFullPathName().toRawUTF8(), 1); }
    ~SyncLog()
    {
        unsetenv ("HALCYRA_SYNC_LOG");
        file.deleteFile();
    }

    std::vector<Entry> entries() const
    {
        std::vector<Entry> result;
        for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
            if (const auto fields = juce::StringArray::fromTokens (line, "\t", ""); fields.size() >= 2)
                result.push_back ({ fields[0], fields[1], fields.size() > 2 ? fields[2] : juce::String() });
        return result;
    }

    int renamesOnto (const juce::String& path) const
    {
        int n = 0;
        for (const auto& e : entries())
            n += e.what == "rename" && e.to == path ? 1 : 0;
        return n;
    }

    const juce::File file = juce::File::createTempFile (".sync.log");
};

// `f` with its folder's symbolic links resolved, as the kernel reports an
// open file's path.
juce::String physical (const juce::File& f)
{
    char buffer[PATH_MAX];
    if (::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), buffer) == nullptr)
        return f.getFullPathName();
    return juce::String::fromUTF8 (buffer) + "/" + f.getFileName();
}

bool isLink (const juce::File& f, const juce::String& to)
{
    struct stat info {};
    char text[PATH_MAX];
    if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
        return false;
    const auto n = ::readlink (f.getFullPathName().toRawUTF8(), text, sizeof (text));
    return n > 0 && juce::String::fromUTF8 (text, (int) n) == to;
}
} // namespace

// Dotfile managers put the settings file in place as a symbolic link, or a
// chain of them. A write goes through to the file at the end of the chain,
// under a temporary name beside that file: the links stay as they are. A
// link that names a missing file in a folder that exists creates that file;
// one whose folder is missing, or a loop, is not written (and no link is
// replaced by a plain file). The content reaches the disk before the rename,
// and the rename itself (the folder's entry) after it.
TEST_F (ZoomTest, ASettingsFileThatIsALinkStaysALinkAndItsTargetIsWritten)
{
    const auto dots = juce::File::createTempFile ("dotfiles");
    const auto folder = settings().getParentDirectory();
    const auto toDots = [&] (const char* path) { return dots.getChildFile (path).getFullPathName(); };

    struct Link { juce::File at; juce::String to; };
    struct Row { const char* name; std::vector<Link> links; std::vector<const char*> existing; const char* written; };
    const Row rows[] = {
        { "a plain file", {}, {}, "" },
        { "a link to a file elsewhere", { { settings(), toDots ("editor.settings") } }, { "editor.settings" }, "editor.settings" },
        { "a relative link", { { settings(), dots.getChildFile ("sub/editor.settings").getRelativePathFrom (folder) } },
          { "sub/editor.settings" }, "sub/editor.settings" },
        { "a chain of links, relative ones among them",
          { { settings(), toDots ("first") }, { dots.getChildFile ("first"), "sub/second" },
            { dots.getChildFile ("sub/second"), "../real/editor.settings" } },
          { "sub/", "real/editor.settings" }, "real/editor.settings" },
        { "a link to a missing file in a folder that exists", { { settings(), toDots ("new/editor.settings") } }, { "new/" },
          "new/editor.settings" },
        { "a link into a missing folder", { { settings(), toDots ("gone/editor.settings") } }, {}, nullptr },
        { "a loop", { { settings(), toDots ("loop") }, { dots.getChildFile ("loop"), settings().getFullPathName() } }, {},
          nullptr },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        folder.deleteRecursively();
        dots.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (dots.createDirectory());
        for (const juce::String path : row.existing)
        {
            if (path.endsWith ("/"))
                ASSERT_TRUE (dots.getChildFile (path.dropLastCharacters (1)).createDirectory());
            else
                ASSERT_TRUE (dots.getChildFile (path).create() && dots.getChildFile (path).replaceWithText ("zoom=150\n"));
        }
        if (row.links.empty())
            ASSERT_TRUE (settings().replaceWithText ("zoom=150\n"));
        for (const auto& link : row.links)
            ASSERT_EQ (::symlink (link.to.toRawUTF8(), link.at.getFullPathName().toRawUTF8()), 0) << link.at.getFullPathName();

        SyncLog log;
        EXPECT_EQ (editorZoom::save (200), row.written != nullptr);

        for (const auto& link : row.links)
            EXPECT_TRUE (isLink (link.at, link.to)) << link.at.getFullPathName() << " is no longer the link it was";
        const auto entries = log.entries();
        if (row.written == nullptr)
        {
            for (const auto& e : entries)
                EXPECT_NE (e.what, "rename") << e.path << " -> " << e.to;
            EXPECT_FALSE (dots.getChildFile ("gone").exists());
            EXPECT_EQ (editorZoom::load(), 100);
            continue;
        }

        const auto target = *row.written == 0 ? settings() : dots.getChildFile (row.written);
        EXPECT_EQ (target.loadFileAsString(), "# Halcyra's editor size, as the user last chose it (percent)\nzoom=200\n");
        EXPECT_EQ (editorZoom::load(), 200);
        for (const auto& f : { folder, dots })
            EXPECT_EQ (f.findChildFiles (juce::File::findFiles, true, "*temp*", juce::File::FollowSymlinks::no).size(), 0)
                << "a temporary file was left behind in " << f.getFullPathName();

        // In order: the temporary file flushed, renamed onto the target, the
        // target's folder flushed.
        const auto renamed = std::find_if (entries.begin(), entries.end(), [] (const auto& e) { return e.what == "rename"; });
        ASSERT_NE (renamed, entries.end());
        EXPECT_EQ (renamed->to, physical (target));
        EXPECT_EQ (std::count_if (entries.begin(), entries.end(), [] (const auto& e) { return e.what == "rename"; }), 1);
        EXPECT_TRUE (std::any_of (entries.begin(), renamed, [&] (const auto& e) { return e.what == "fsync" && e.path == renamed->path; }))
            << "the content was not flushed before the rename";
        EXPECT_TRUE (std::any_of (renamed, entries.end(),
                                  [&] (const auto& e) { return e.what == "fsync" && e.path == physical (target).upToLastOccurrenceOf ("/", false, false); }))
            << "the folder was not flushed after the rename";
    }
    dots.deleteRecursively();
}

// A burst of Ctrl + / - presses writes the file once, with the last size:
// nothing is written while the keys are pressed; the write comes when the
// presses have stopped for a moment, or at once when the editor closes
// right after the last one.
TEST_F (ZoomTest, ABurstOfPressesWritesTheFileOnce)
{
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    for (const bool closeAtOnce : { false, true })
    {
        SCOPED_TRACE (closeAtOnce ? "the editor closes right after the last press" : "the presses stop");
        settings().getParentDirectory().deleteRecursively();
        SyncLog log;
        const auto target = physical (settings());

        auto e = std::make_unique<OpenEditor>();
        e->focus (e->editor);
        for (const int key : { '=', '=', '=', '=', '-' })
        {
            e->window.press (key, ctrl);
            EXPECT_EQ (log.renamesOnto (target), 0) << "written while the keys were pressed";
        }
        EXPECT_EQ (e->editor.getZoom(), 175);

        if (closeAtOnce)
            e.reset();
        const auto end = juce::Time::getMillisecondCounterHiRes() + 3000.0;
        while (log.renamesOnto (target) == 0 && juce::Time::getMillisecondCounterHiRes() < end)
            pumpMessages (20);
        pumpMessages (300); // no second write follows
        e.reset();

        EXPECT_EQ (log.renamesOnto (target), 1);
        EXPECT_EQ (rememberedInFile(), 175);
    }
}

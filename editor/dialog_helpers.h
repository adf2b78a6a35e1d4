#pragma once

#include "editor/ir_loading.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace halvex
{

using PathCallback = std::function<void(const juce::String& path)>;
using FileBytesCallback =
    std::function<void(const juce::String& path, std::int32_t size, const std::uint8_t* bytes)>;

// One-line asynchronous boxes with an "OK" button: "Success!" with the info
// icon, "Error!" with the warning icon, and any title with the warning icon.
void showSuccessMessage(const juce::String& text);
void showErrorMessage(const juce::String& text);
void showWarningBox(const juce::String& title, const juce::String& text);

// Shows box, modal, in place of the box the page showed last (which ends with 0). The box
// stays in last until the next one replaces it; when it ends, onEnd gets its result, and
// without onEnd it only hides.
void replaceLastBox(std::unique_ptr<juce::AlertWindow>& last,
                    std::unique_ptr<juce::AlertWindow> box, std::function<void(int)> onEnd = {});

// Sets the key in the settings file and writes the file at once.
void saveSetting(const juce::String& key, const juce::var& value);

// The three file dialogs. Each opens at the path last chosen under its key,
// replaces the earlier dialog of its kind, remembers the chosen path and
// calls back on the message thread; a cancelled dialog calls nothing.
// browseForSaveFile hands back <chosen path>.<extension> after deleting
// whatever was there; browseAndReadFile hands back the file's bytes (none for
// anything but a readable regular file, at most maxBytes + 1 so that a file
// too large for the caller shows as such).
void browseForSaveFile(const juce::String& key, const juce::String& title,
                       const juce::String& extension, PathCallback callback);
void browseForOpenFile(const juce::String& key, const juce::String& title,
                       const juce::String& pattern, PathCallback callback);
void browseAndReadFile(const juce::String& key, const juce::String& title,
                       const juce::String& pattern, std::int32_t maxBytes,
                       FileBytesCallback callback);

// What the dialogs do with a chosen path (empty: cancelled). Split out so the
// handling can run without a dialog.
void handleSaveResult(const juce::String& key, const juce::String& extension,
                      const juce::String& result, const PathCallback& callback);
void handleOpenResult(const juce::String& key, const juce::String& result,
                      const PathCallback& callback);
void handleReadResult(const juce::String& key, const juce::String& result, std::int32_t maxBytes,
                      const FileBytesCallback& callback);

// The target of a save: <chosen name>.<extension> in the chosen folder.
juce::File saveTarget(const juce::File& chosen, const juce::String& extension);

} // namespace halvex

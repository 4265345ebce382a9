#include "CompositionNesting.h"

#include <sys/stat.h>

namespace tavrel_storage {

std::vector<CompositionNesting::Entry>& CompositionNesting::chain()
{
    // Per thread: two threads may read compositions at once, each with its own chain.
    thread_local std::vector<Entry> entries;
    return entries;
}

CompositionNesting::CompositionNesting(const std::string& path)
{
    std::vector<Entry>& entries = chain();
    // The file itself, not its spelling: "sub/../a.xml", "./a.xml" and a link to it are one file.
    struct stat info{};
    Entry entry{path, ::stat(path.c_str(), &info) == 0, 0, 0};
    if (entry.identified) {
        entry.device = static_cast<std::uint64_t>(info.st_dev);
        entry.inode = static_cast<std::uint64_t>(info.st_ino);
    }
    for (std::size_t i = 0; entry.identified && i < entries.size(); ++i) {
        const Entry& outer = entries[i];
        if (!outer.identified || outer.device != entry.device || outer.inode != entry.inode)
            continue;
        refusal_ = "Composition refers to itself: " + outer.path;
        if (i + 1 < entries.size()) {
            refusal_ += " (through ";
            for (std::size_t k = i + 1; k < entries.size(); ++k)
                refusal_ += (k > i + 1 ? ", " : "") + entries[k].path;
            refusal_ += ")";
        }
        return;
    }
    if (entries.size() >= kMaxCompositionNesting) {
        refusal_ = "Compositions nested more than " + std::to_string(kMaxCompositionNesting) + " deep: " + path;
        return;
    }
    entries.push_back(entry);
    entered_ = true;
}

CompositionNesting::~CompositionNesting()
{
    if (entered_)
        chain().pop_back();
}

}  // namespace tavrel_storage

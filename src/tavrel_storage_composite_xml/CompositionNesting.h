#pragma once

// The compositions being read on this thread, outermost first. A source of a composition is
// opened through the core and can be a composition again, which is read by a nested call on the
// same thread: this chain lets that call refuse a file already being read (a loop) or a nesting
// deeper than any real composition, instead of recursing until the stack runs out.

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel_storage {

// Compositions of compositions are rare and shallow; the bound keeps the stack and the number of
// masters held open at once small.
constexpr unsigned kMaxCompositionNesting = 8;

class CompositionNesting {
public:
    // Enters `path` for the life of this object, unless refusal() says why it may not be read.
    explicit CompositionNesting(const std::string& path);
    ~CompositionNesting();
    CompositionNesting(const CompositionNesting&) = delete;
    CompositionNesting& operator=(const CompositionNesting&) = delete;

    // Empty when the file may be read, else the reason it may not, naming the file.
    const std::string& refusal() const { return refusal_; }
    // The compositions being read on this thread, this one included once entered.
    static std::size_t depth() { return chain().size(); }

private:
    struct Entry {
        std::string path;
        bool identified;  // false when the file cannot be found: its read fails before any source opens
        std::uint64_t device, inode;
    };
    static std::vector<Entry>& chain();

    std::string refusal_;
    bool entered_ = false;
};

}  // namespace tavrel_storage

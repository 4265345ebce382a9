// Header metadata: the primer pack and the local sets that follow it, as a generic object model.
// A set keeps its key, instance UID and properties (resolved to their labels through the primer);
// strong and weak references are instance UIDs resolved through HeaderMetadata::find().
// Typed getters return nothing for an absent property and throw FormatError for a malformed one.
#pragma once

#include "mxf/ByteIo.h"
#include "mxf/Labels.h"
#include "mxf/Types.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrel_storage::mxf {

struct Property {
    std::uint16_t tag = 0;
    Ul ul;
    std::vector<std::uint8_t> value;
};

class MetadataSet {
public:
    Ul key;
    Uuid instanceUid;
    std::vector<Property> properties;

    bool is(const Label& setKey) const { return key.matchesKey(setKey.ul()); }
    const Property* find(const Label& label) const;
    bool has(const Label& label) const { return find(label) != nullptr; }

    std::optional<std::uint8_t> u8(const Label& label) const;
    std::optional<std::uint16_t> u16(const Label& label) const;
    std::optional<std::uint32_t> u32(const Label& label) const;
    std::optional<std::uint64_t> u64(const Label& label) const;
    std::optional<Rational> rational(const Label& label) const;
    std::optional<Ul> ul(const Label& label) const;
    std::optional<Uuid> uuid(const Label& label) const;
    std::optional<Umid> umid(const Label& label) const;
    std::optional<std::string> utf16(const Label& label) const;
    // An ISO 7-bit/UTF-8 text; also accepts UTF-16BE, which some writers use for language tags.
    std::optional<std::string> text8(const Label& label) const;
    // A batch (or array) of UUIDs, e.g. strong references; empty when absent.
    std::vector<Uuid> uuidBatch(const Label& label) const;
    std::vector<Ul> ulBatch(const Label& label) const;

private:
    const std::vector<std::uint8_t>* exact(const Label& label, std::size_t size) const;
};

class HeaderMetadata {
public:
    // Parses primer and sets from the header metadata bytes (fill items and unknown KLVs skipped).
    static HeaderMetadata parse(const std::uint8_t* data, std::size_t size);

    const std::vector<MetadataSet>& sets() const { return sets_; }
    const MetadataSet* find(const Uuid& instanceUid) const;
    std::vector<const MetadataSet*> ofKind(const Label& setKey) const;
    const MetadataSet* firstOfKind(const Label& setKey) const;

private:
    std::vector<MetadataSet> sets_;
    std::map<Uuid, std::size_t> byUid_;
};

// Builds one local set for writing.
class SetBuilder {
public:
    SetBuilder(const Label& setKey, const Uuid& instanceUid);

    const Uuid& instanceUid() const { return uid_; }
    SetBuilder& u8(const Label& l, std::uint8_t v);
    SetBuilder& u16(const Label& l, std::uint16_t v);
    SetBuilder& u32(const Label& l, std::uint32_t v);
    SetBuilder& u64(const Label& l, std::uint64_t v);
    SetBuilder& rational(const Label& l, const Rational& v);
    SetBuilder& ul(const Label& l, const Ul& v);
    SetBuilder& uuid(const Label& l, const Uuid& v);
    SetBuilder& umid(const Label& l, const Umid& v);
    SetBuilder& timestamp(const Label& l, const Timestamp& v);
    SetBuilder& utf16(const Label& l, const std::string& v);
    SetBuilder& text8(const Label& l, const std::string& v);
    SetBuilder& uuidBatch(const Label& l, const std::vector<Uuid>& v);
    SetBuilder& ulBatch(const Label& l, const std::vector<Ul>& v);
    SetBuilder& raw(const Label& l, std::vector<std::uint8_t> v);

private:
    friend class HeaderWriter;
    struct Item {
        const Label* label;
        std::vector<std::uint8_t> value;
    };
    Ul key_;
    Uuid uid_;
    std::vector<Item> items_;
};

// Serialises a primer pack and the sets added, in order. Labels with a static tag use it; the
// others get dynamic tags from 0xFFFF downward.
class HeaderWriter {
public:
    void add(SetBuilder set) { sets_.push_back(std::move(set)); }
    std::vector<std::uint8_t> serialize() const;

private:
    std::vector<SetBuilder> sets_;
};

}  // namespace tavrel_storage::mxf

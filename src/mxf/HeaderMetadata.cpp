/*
 * Converts MXF header metadata between its KLV bytes and sets of properties. Reading goes through
 * HeaderMetadata::parse(), which uses the primer pack to turn 2-byte local tags into labels, then
 * indexes the sets by instance UID so that references between them can be followed. Typed getters
 * decode big-endian values on demand. Writing goes the other way: SetBuilder collects encoded
 * properties, and HeaderWriter assigns the tags and puts the primer ahead of the sets. Lookups
 * return pointers into the owning object, so they last only as long as it does.
 */
#include "mxf/HeaderMetadata.h"

#include "mxf/Partition.h"

namespace tavrel_storage::mxf {

namespace {

// The file's own primer wins over the static tag table, because a file may define its tags itself.
Ul resolveTag(const std::map<std::uint16_t, Ul>& primer, std::uint16_t tag) {
    const auto it = primer.find(tag);
    if (it != primer.end()) return it->second;
    if (const Label* l = labelForStaticTag(tag)) return l->ul();
    return Ul{};  // unknown dark property: kept with a nil label
}

// Reads an item count, an item size and then the items, 18 bytes each: a 2-byte tag and a 16-byte
// label. When a tag occurs twice, the later entry replaces the earlier one.
std::map<std::uint16_t, Ul> parsePrimer(ByteReader r) {
    std::map<std::uint16_t, Ul> primer;
    const std::uint32_t count = r.u32();
    const std::uint32_t itemSize = r.u32();
    if (itemSize != 18) throw FormatError("primer pack item size is not 18");
    // Dividing keeps the test free of 32-bit overflow. With a count of 238609295, count * 18 would
    // wrap round to 14 and pass.
    if (count > r.remaining() / 18) throw FormatError("primer pack count runs past the pack");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t tag = r.u16();
        primer[tag] = r.ul();
    }
    return primer;
}

}  // namespace

// Returns the first property that matches, or null. The pointer leads into this set's own property
// list.
const Property* MetadataSet::find(const Label& label) const {
    const Ul want = label.ul();
    for (const Property& p : properties)
        if (p.ul.matches(want)) return &p;
    return nullptr;
}

// Basis of the fixed-size getters. An absent property gives null, which they turn into nullopt,
// while a property of the wrong length throws. Callers can therefore treat nullopt as "not in the
// file" and need no length checks before decoding.
const std::vector<std::uint8_t>* MetadataSet::exact(const Label& label, std::size_t size) const {
    const Property* p = find(label);
    if (!p) return nullptr;
    if (p->value.size() != size)
        throw FormatError(std::string("property ") + label.name + " has length " +
                          std::to_string(p->value.size()) + ", expected " + std::to_string(size));
    return &p->value;
}

std::optional<std::uint8_t> MetadataSet::u8(const Label& l) const {
    const auto* v = exact(l, 1);
    if (!v) return std::nullopt;
    return (*v)[0];
}

std::optional<std::uint16_t> MetadataSet::u16(const Label& l) const {
    const auto* v = exact(l, 2);
    if (!v) return std::nullopt;
    return ByteReader(*v).u16();
}

std::optional<std::uint32_t> MetadataSet::u32(const Label& l) const {
    const auto* v = exact(l, 4);
    if (!v) return std::nullopt;
    return ByteReader(*v).u32();
}

std::optional<std::uint64_t> MetadataSet::u64(const Label& l) const {
    const auto* v = exact(l, 8);
    if (!v) return std::nullopt;
    return ByteReader(*v).u64();
}

std::optional<Rational> MetadataSet::rational(const Label& l) const {
    const auto* v = exact(l, 8);
    if (!v) return std::nullopt;
    return ByteReader(*v).rational();
}

std::optional<Ul> MetadataSet::ul(const Label& l) const {
    const auto* v = exact(l, 16);
    if (!v) return std::nullopt;
    return ByteReader(*v).ul();
}

std::optional<Uuid> MetadataSet::uuid(const Label& l) const {
    const auto* v = exact(l, 16);
    if (!v) return std::nullopt;
    return ByteReader(*v).uuid();
}

std::optional<Umid> MetadataSet::umid(const Label& l) const {
    const auto* v = exact(l, 32);
    if (!v) return std::nullopt;
    return ByteReader(*v).umid();
}

std::optional<std::string> MetadataSet::utf16(const Label& l) const {
    const Property* p = find(l);
    if (!p) return std::nullopt;
    return utf16beToUtf8(p->value.data(), p->value.size());
}

// Accepts both 8-bit text and UTF-16BE in a property meant for 8-bit text. The bytes count as
// UTF-16 only if each pair is a zero byte followed by a non-zero one: 00 65 00 6E reads as "en",
// while 65 6E fails at its first byte and is taken as 8-bit "en".
std::optional<std::string> MetadataSet::text8(const Label& l) const {
    const Property* p = find(l);
    if (!p) return std::nullopt;
    const auto& v = p->value;
    bool looksUtf16 = !v.empty() && v.size() % 2 == 0;
    for (std::size_t i = 0; looksUtf16 && i < v.size(); i += 2)
        if (v[i] != 0 || v[i + 1] == 0) looksUtf16 = false;
    if (looksUtf16) return utf16beToUtf8(v.data(), v.size());
    std::string s(v.begin(), v.end());
    // An 8-bit value may be padded with zero bytes, so the text ends at the first one.
    const auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

// Decodes a count, an item size and the items. A missing property and an empty batch both give an
// empty vector.
std::vector<Uuid> MetadataSet::uuidBatch(const Label& l) const {
    std::vector<Uuid> out;
    const Property* p = find(l);
    if (!p) return out;
    ByteReader r(p->value);
    const std::uint32_t count = r.u32();
    const std::uint32_t size = r.u32();
    // An empty batch may state any item size, since no item is read with it.
    if (size != 16 && count != 0) throw FormatError(std::string("batch ") + l.name + " item size is not 16");
    // Checked before reserve(), so a false count cannot ask for more memory than the property
    // could fill.
    if (count > r.remaining() / 16) throw FormatError(std::string("batch ") + l.name + " count runs past its property");
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(r.uuid());
    return out;
}

// Labels and UUIDs are both 16 bytes, so the batch is read as UUIDs, with the same checks, and the
// bytes are copied over.
std::vector<Ul> MetadataSet::ulBatch(const Label& l) const {
    std::vector<Ul> out;
    for (const Uuid& u : uuidBatch(l)) out.push_back(Ul{u.bytes});
    return out;
}

// Walks the header as a run of KLV items. The primer pack has to come before the first local set,
// because tags are resolved as each set is read. Fill items and items with other key types are
// skipped.
HeaderMetadata HeaderMetadata::parse(const std::uint8_t* data, std::size_t size) {
    HeaderMetadata hm;
    ByteReader r(data, size);
    std::map<std::uint16_t, Ul> primer;
    bool havePrimer = false;
    while (r.remaining() > 0) {
        // A KLV item needs at least 17 bytes, a 16-byte key and one length byte, so a shorter rest
        // can only be padding.
        if (r.remaining() < 17) {
            // KAG padding of zero bytes may end the header; anything else is malformed.
            for (std::size_t i = 0; i < r.remaining(); ++i)
                if (r.current()[i] != 0) throw FormatError("truncated KLV item in header metadata");
            break;
        }
        const Ul key = r.ul();
        const std::uint64_t length = r.ber();
        if (length > r.remaining()) throw FormatError("header metadata item runs past the header");
        // The item gets its own reader, so skipping or reading it cannot disturb the position of
        // the next key.
        ByteReader value = r.sub(std::size_t(length));
        if (key.matches(labels::PrimerPack.ul())) {
            primer = parsePrimer(value);
            havePrimer = true;
            continue;
        }
        if (isFillKey(key)) continue;
        // Local sets with 2-byte tags and 2-byte lengths (the only coding ST 377-1 allows here).
        if (!(key.bytes[4] == 0x02 && key.bytes[5] == 0x53)) continue;
        if (!havePrimer) throw FormatError("header metadata set before the primer pack");
        MetadataSet set;
        set.key = key;
        while (value.remaining() > 0) {
            Property p;
            p.tag = value.u16();
            const std::uint16_t len = value.u16();
            ByteReader pv = value.sub(len);  // throws when the property runs past its set
            p.value.assign(pv.current(), pv.current() + len);
            p.ul = resolveTag(primer, p.tag);
            // The instance UID is copied out for the index below and also stays in the property
            // list.
            if (p.ul.matches(labels::InstanceUID.ul())) {
                if (len != 16) throw FormatError("instance UID is not 16 bytes");
                set.instanceUid = ByteReader(p.value).uuid();
            }
            set.properties.push_back(std::move(p));
        }
        hm.sets_.push_back(std::move(set));
    }
    // Built once the vector has stopped growing. Sets without an instance UID are left out and can
    // be found only by kind. For a duplicate UID, emplace() keeps the first set. Storing positions
    // instead of pointers keeps the index right when the object is copied.
    for (std::size_t i = 0; i < hm.sets_.size(); ++i)
        if (!hm.sets_[i].instanceUid.isNil()) hm.byUid_.emplace(hm.sets_[i].instanceUid, i);
    return hm;
}

// Null for an unknown UID, so callers can follow a dangling reference and test the result.
const MetadataSet* HeaderMetadata::find(const Uuid& uid) const {
    const auto it = byUid_.find(uid);
    return it == byUid_.end() ? nullptr : &sets_[it->second];
}

// Keeps the order of the sets in the file.
std::vector<const MetadataSet*> HeaderMetadata::ofKind(const Label& setKey) const {
    std::vector<const MetadataSet*> out;
    for (const MetadataSet& s : sets_)
        if (s.is(setKey)) out.push_back(&s);
    return out;
}

const MetadataSet* HeaderMetadata::firstOfKind(const Label& setKey) const {
    for (const MetadataSet& s : sets_)
        if (s.is(setKey)) return &s;
    return nullptr;
}

// The instance UID becomes the first property, so callers must not add it again.
SetBuilder::SetBuilder(const Label& setKey, const Uuid& instanceUid) : key_(setKey.ul()), uid_(instanceUid) {
    uuid(labels::InstanceUID, instanceUid);
}

// Every other setter ends here. The limit comes from the 2-byte length field in a local set. For a
// batch with its 8-byte head this allows 4095 items, 8 + 4095 * 16 = 65528 bytes; one more would
// not fit. Only the label's address is stored, so the label must outlive the builder.
SetBuilder& SetBuilder::raw(const Label& l, std::vector<std::uint8_t> v) {
    if (v.size() > 0xFFFF) throw UsageError(std::string("property ") + l.name + " is longer than 65535 bytes");
    items_.push_back(Item{&l, std::move(v)});
    return *this;
}

SetBuilder& SetBuilder::u8(const Label& l, std::uint8_t v) { return raw(l, {v}); }

SetBuilder& SetBuilder::u16(const Label& l, std::uint16_t v) {
    ByteWriter w;
    w.u16(v);
    return raw(l, std::move(w.bytes()));
}

SetBuilder& SetBuilder::u32(const Label& l, std::uint32_t v) {
    ByteWriter w;
    w.u32(v);
    return raw(l, std::move(w.bytes()));
}

SetBuilder& SetBuilder::u64(const Label& l, std::uint64_t v) {
    ByteWriter w;
    w.u64(v);
    return raw(l, std::move(w.bytes()));
}

SetBuilder& SetBuilder::rational(const Label& l, const Rational& v) {
    ByteWriter w;
    w.rational(v);
    return raw(l, std::move(w.bytes()));
}

SetBuilder& SetBuilder::ul(const Label& l, const Ul& v) {
    return raw(l, std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.end()));
}

SetBuilder& SetBuilder::uuid(const Label& l, const Uuid& v) {
    return raw(l, std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.end()));
}

SetBuilder& SetBuilder::umid(const Label& l, const Umid& v) {
    return raw(l, std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.end()));
}

SetBuilder& SetBuilder::timestamp(const Label& l, const Timestamp& v) {
    ByteWriter w;
    w.timestamp(v);
    return raw(l, std::move(w.bytes()));
}

SetBuilder& SetBuilder::utf16(const Label& l, const std::string& v) { return raw(l, utf8ToUtf16be(v)); }

SetBuilder& SetBuilder::text8(const Label& l, const std::string& v) {
    return raw(l, std::vector<std::uint8_t>(v.begin(), v.end()));
}

SetBuilder& SetBuilder::uuidBatch(const Label& l, const std::vector<Uuid>& v) {
    ByteWriter w;
    w.u32(std::uint32_t(v.size()));
    w.u32(16);
    for (const Uuid& u : v) w.uuid(u);
    return raw(l, std::move(w.bytes()));
}

SetBuilder& SetBuilder::ulBatch(const Label& l, const std::vector<Ul>& v) {
    ByteWriter w;
    w.u32(std::uint32_t(v.size()));
    w.u32(16);
    for (const Ul& u : v) w.ul(u);
    return raw(l, std::move(w.bytes()));
}

// Works in two passes: the first gives every label in use a tag, the second writes the sets with
// those tags. The primer can then come first, as parse() requires. Tags are keyed by label
// address, so a property needs the same Label object everywhere to share one tag.
std::vector<std::uint8_t> HeaderWriter::serialize() const {
    std::map<const Label*, std::uint16_t> tags;
    std::vector<std::pair<std::uint16_t, Ul>> primer;
    std::uint16_t nextDynamic = 0xFFFF;
    for (const SetBuilder& s : sets_) {
        for (const auto& item : s.items_) {
            if (tags.count(item.label)) continue;
            std::uint16_t tag = item.label->staticTag;
            // A label without a static tag gets a dynamic one, counted down from 0xFFFF: the first
            // gets 0xFFFF, the second 0xFFFE. Below 0x8000 the dynamic range ends.
            if (tag == 0) {
                if (nextDynamic < 0x8000) throw UsageError("out of dynamic local tags");
                tag = nextDynamic--;
            }
            tags[item.label] = tag;
            primer.emplace_back(tag, item.label->ul());
        }
    }
    ByteWriter out;
    ByteWriter pv;
    pv.u32(std::uint32_t(primer.size()));
    pv.u32(18);
    for (const auto& [tag, ul] : primer) {
        pv.u16(tag);
        pv.ul(ul);
    }
    writeKlvHeader(out, labels::PrimerPack.ul(), pv.size());
    out.raw(pv.bytes().data(), pv.size());
    for (const SetBuilder& s : sets_) {
        ByteWriter sv;
        for (const auto& item : s.items_) {
            sv.u16(tags.at(item.label));
            // The cast loses nothing, because raw() has already refused values above 65535 bytes.
            sv.u16(std::uint16_t(item.value.size()));
            sv.raw(item.value.data(), item.value.size());
        }
        writeKlvHeader(out, s.key_, sv.size());
        out.raw(sv.bytes().data(), sv.size());
    }
    return std::move(out.bytes());
}

}  // namespace tavrel_storage::mxf

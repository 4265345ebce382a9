/*
 * Carries a master's description both ways between a presentation of a master file and the
 * descriptor's own fields: timing, beds, objects, the metadata block and the trim records. load
 * fills these fields from a presentation, and loadMetadata decodes the sidecar into the same
 * metadata block. A new master is built from the fields by buildMasterFile and written by save;
 * for an opened one, snapshot keeps the state to compare with and applyChanges passes on what
 * differs. Both ways of writing go through applyMetadata. Presentations hold times in timecode
 * seconds and the descriptor holds real seconds, so frameRate has to be settled before a time is
 * converted. Element ids may differ from the ids in the files; fileIds keeps the way back.
 */
#include "TavrelMasterFileStorageDesc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>
#include <sstream>

#include "print_master/AtomicFile.h"
#include "TavrelMasterFile.h"
#include "ovmd/AdmOvmdHelper.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace {

// Bed configuration values of a presentation and their bits in the metadata block.
constexpr uint32_t kBedConfigurationBits[] = {1, 2, 4, 8, 16, 32, 64, 128, 1024, 2048};

// Trim records live under 0 to 8; anything else counts as 0.
int32_t trim_key(int64_t key)
{
    // The range is tested before the value is narrowed, so 4294967297 gives 0 and not the 1 its
    // low 32 bits would make.
    return key >= 1 && key <= 8 ? static_cast<int32_t>(key) : 0;
}

// False means the progress asked to stop; without a callback the work goes on.
bool report(ProgressCallback progress, void* context, float fraction)
{
    return !progress || progress(fraction, context);
}

}  // namespace

// Rounding comes before the split so that the carry reaches the metres: 2.996 becomes 300
// centimetres, thus 3 m 0 cm and not 2 m 100 cm.
void room_dimension_from_metres(float metres, int32_t& m, int32_t& cm)
{
    // Outside values saturate; the centimetres are the nearest whole centimetre.
    const double total = std::round(static_cast<double>(metres) * 100.0);
    // NaN is replaced first because clamp would let it through, and converting it to an integer is
    // undefined. Infinity ends at the upper limit, 65535 m 0 cm, and a negative size at 0 m 0 cm.
    const double clamped = std::isnan(total) ? 0.0 : std::clamp(total, 0.0, 6553500.0);
    const auto centimetres = static_cast<int32_t>(clamped);
    m = centimetres / 100;
    cm = centimetres % 100;
}

// The way back from the split: 2 m 50 cm gives 2.5. The parts are simply added, without a range
// check.
float room_dimension_to_metres(int32_t m, int32_t cm)
{
    return static_cast<float>(cm) / 100.0f + static_cast<float>(m);
}

TavrelMasterFileStorageDesc::TavrelMasterFileStorageDesc(tavrel_storage_sys_s* sys)
    : GenericPrintmasterStorageDesc(FrameRateCode::None, -1.0, 0.0, 48000.0, 3),
      sys_(sys),
      logger_(tavrel_storage_get_logger(sys, "TavrelMasterFileStorageDesc"))
{
}

TavrelMasterFileStorageDesc::~TavrelMasterFileStorageDesc() = default;

std::shared_ptr<TavrelMasterFileStorageDesc> TavrelMasterFileStorageDesc::create(tavrel_storage_sys_s* sys,
                                                                                 double sampleRate,
                                                                                 double offsetSeconds)
{
    auto desc = std::make_shared<TavrelMasterFileStorageDesc>(sys);
    desc->sampleRate = sampleRate;
    desc->setOffset(offsetSeconds);
    // The block's first action frame is worked out from the offset, so this has to follow
    // setOffset.
    set_ovmd_first_action_frame(desc->getFfoa(), desc->getOffset(), desc->metadata.tavrel_ovmd);
    return desc;
}

void TavrelMasterFileStorageDesc::log(const std::string& text, uint8_t level) const
{
    if (logger_)
        tavrel_storage_log_event(logger_->getSys(), logger_->getName(), text.c_str(), level);
}

const char* TavrelMasterFileStorageDesc::getFileExtension()
{
    return ".tavrel";
}

std::filesystem::path TavrelMasterFileStorageDesc::sidecarPath(const std::filesystem::path& masterFile)
{
    std::filesystem::path sidecar = masterFile;
    // This adds to the whole name and does not replace the extension: "a.tavrel" gives
    // "a.tavrel.ovmd".
    sidecar += ".ovmd";
    return sidecar;
}

// Gives the objects the ids 10, 11, 12 and so on in their order and notes each former id in
// fileIds, so that objects 20 and 21 become 10 and 11 with the entries 10 to 20 and 11 to 21. The
// ids must still be those of the file when this is called, because fileIds is emptied and filled
// again from them.
void TavrelMasterFileStorageDesc::renumberObjects()
{
    objectIdsRenumbered = true;
    fileIds.clear();
    std::set<uint32_t> taken;
    const uint32_t count = getObjectCount();
    for (uint32_t i = 0; i < count; ++i) {
        Object* object = getObject(static_cast<int>(i));
        fileIds[i + 10] = object->id;
        object->id = i + 10;
        taken.insert(i + 10);
    }
    // Bed channels keep their ids unless an object now has it (beds numbered from 10 beside
    // objects from 20): such a channel moves to the lowest id no channel uses.
    std::vector<BedChannel*> moved;
    // At this point taken holds object ids only. The bed ids must not be in it yet, or each bed
    // channel would clash with itself and be moved.
    for (uint32_t b = 0; b < getBedCount(); ++b) {
        for (const auto& channel : getBed(static_cast<int>(b))->channels) {
            if (taken.count(channel->id))
                moved.push_back(channel.get());
        }
    }
    // Now all bed ids are taken too, so a moved channel cannot land on the id of another bed
    // channel. With bed channels 10 to 19 and three objects, the channels at 10, 11 and 12 move to
    // 0, 1 and 2, and 13 to 19 stay.
    for (uint32_t b = 0; b < getBedCount(); ++b) {
        for (const auto& channel : getBed(static_cast<int>(b))->channels)
            taken.insert(channel->id);
    }
    uint32_t next = 0;
    for (BedChannel* channel : moved) {
        while (taken.count(next))
            ++next;
        // The file id has to be noted before the next line overwrites it. The new key cannot hit
        // an object's entry, since the object ids are all in taken.
        fileIds[next] = channel->id;
        channel->id = next;
        taken.insert(next);
    }
}

// An id without an entry is its own file id, which covers descriptors that were not renumbered and
// bed channels that kept their place.
uint32_t TavrelMasterFileStorageDesc::fileIdOf(uint32_t elementId) const
{
    const auto it = fileIds.find(elementId);
    return it == fileIds.end() ? elementId : it->second;
}

// A stop asked for by the progress is a normal return, not an exception, and leaves the descriptor
// filled only as far as the load had come: after the stop at 0.5 the timing and audio format are
// set, but no beds, objects or metadata. The caller has to remember that it stopped the load.
void TavrelMasterFileStorageDesc::load(const std::filesystem::path& file, ProgressCallback progress, void* context)
{
    if (!report(progress, context, 0.0f))
        return;
    std::error_code ec;
    // With the error code a path that cannot be examined counts as not found, where the other
    // overload would throw a filesystem error.
    if (!std::filesystem::is_regular_file(file, ec)) {
        std::string shown = file.string();
        std::replace(shown.begin(), shown.end(), '\\', '/');
        log("Cannot find file: " + shown, 2);
        TAVREL_THROW(FileException());
    }

    auto masterFile = std::make_unique<TavrelMasterFile>(sys_, file);
    try {
        masterFile->load();
    } catch (const TavrelMasterFile::InvalidMasterFileException&) {
        TAVREL_THROW(InvalidFormatException());
    }
    if (!report(progress, context, 0.25f))
        return;

    version = FormatVersion(masterFile->getVersion().toString());
    // The minor number counts only under major 0: 0.2 is refused, while 0.3 and 1.0 pass.
    if (version.major == 0 && version.minor < 3) {
        log("Minimum supported version: 0.3. Encountered " + version.toString(), 2);
        TAVREL_THROW(UnsupportedVersionException());
    }

    std::shared_ptr<Presentation> presentation;
    try {
        if (masterFile->hasPresentation(Presentation::home))
            presentation = masterFile->getPresentation(Presentation::home, false);
        else if (masterFile->hasPresentation(Presentation::cinema))
            presentation = masterFile->getPresentation(Presentation::cinema, false);
    } catch (const TavrelMasterFile::FileException&) {
        TAVREL_THROW(FileException());
    } catch (const TavrelMasterFile::InvalidMasterFileException&) {
        TAVREL_THROW(InvalidFormatException());
    }
    if (!presentation) {
        log("No Cinema or Home presentations found", 2);
        TAVREL_THROW(InvalidFormatException());
    }

    directory = file.parent_path();
    path = file;
    const std::filesystem::path front[] = {std::filesystem::absolute(file),
                                           std::filesystem::absolute(presentation->getMetadataPath()),
                                           std::filesystem::absolute(presentation->getAudioPath())};
    // Inserting at the front gives the master, event and audio files the first three places in
    // this order, even when other files are listed already.
    masterFiles.insert(masterFiles.begin(), std::begin(front), std::end(front));

    // The presentation refuses a rate it cannot name; only a master without one keeps 23.976.
    frameRate = frame_rate_from_whole_text(presentation->getFps());
    // Noted before the default is filled in below, because afterwards frameRate alone no longer
    // shows whether the file named a rate.
    frameRateFromFile = frameRate.isIndicated();
    frameRateDefaulted = !frameRateFromFile;
    if (!frameRateFromFile)
        frameRate = FrameRateCode::Fps23_976;
    const double presentationFfoa = presentation->getFfoa();
    // A negative value is a mark and not a time, so it is kept unconverted. Further down it makes
    // the offset serve as the first action frame of the metadata block.
    ffoa = presentationFfoa < 0.0 ? presentationFfoa : timecode_seconds_to_real_seconds(frameRate, presentationFfoa);
    offset = timecode_seconds_to_real_seconds(frameRate, presentation->getOffset());

    simplified = presentation->getSimplified();
    sampleCount = presentation->hasAudioFile() ? presentation->getSampleCount() : 0;
    sampleRate = presentation->getSampleRate();
    // A presentation without an audio file gets format 0 here and is therefore refused by the
    // range check that follows.
    const uint32_t format = presentation->hasAudioFile() ? presentation->getSampleFormat() : 0;
    if (format < 1 || format > 4) {
        log("Unsupported audio sample format found", 2);
        TAVREL_THROW(InvalidFormatException());
    }
    sampleFormat = format;

    if (!report(progress, context, 0.5f))
        return;

    // The map collects each bed's channels wherever they stand among the objects, and it hands the
    // beds to addBed in ascending order of instance, not in the order of their first channels.
    std::map<int32_t, Bed> bedsByInstance;
    for (size_t i = 0; i < presentation->getChannelCount(); ++i) {
        const Presentation::ChannelRecord& channel = presentation->getChannel(i);
        // The channel's place in the presentation is kept with it, because applyChanges later
        // finds the channel by this index and not by its id.
        const auto index = static_cast<uint32_t>(i);
        if (channel.kind == 1) {
            // The bed comes into being with its first channel. Its texts are set again by each
            // further one, so those of the last channel stay.
            Bed& bed = bedsByInstance[static_cast<int32_t>(channel.bedIndex)];
            bed.description = channel.description;
            bed.groupName = channel.groupName;
            bed.addChannel(BedChannel(channel.id, channel.label, index));
        } else {
            addObject(Object(channel.id, index, channel.description, channel.groupName));
        }
    }
    for (const auto& entry : bedsByInstance)
        addBed(entry.second);

    tavrel_ovmd& ovmd = metadata.tavrel_ovmd;
    set_ovmd_first_action_frame(getFfoa() < 0.0 ? getOffset() : getFfoa(), getOffset(), ovmd);
    ovmd.frames_per_second = ovmd_frames_per_second_from_frame_rate(frameRate);
    ovmd.is_spatially_processed = simplified ? 1 : 0;

    if (presentation->hasDialNorm())
        ovmd.dialog_normalization = static_cast<uint32_t>(presentation->getDialNorm());
    const std::string tool = presentation->getCreationTool();
    if (!tool.empty()) {
        // Clearing first removes the rest of a longer name. The copy takes at most 64 bytes and
        // stays at least one short of the array, so the text ends in a zero.
        std::memset(ovmd.content_creation_tool, 0, sizeof(ovmd.content_creation_tool));
        std::memcpy(ovmd.content_creation_tool, tool.data(),
                    std::min(tool.size(), std::min<size_t>(64, sizeof(ovmd.content_creation_tool) - 1)));
    }
    const std::string toolVersion = presentation->getCreationToolVersion();
    if (!toolVersion.empty()) {
        const FormatVersion v(toolVersion);
        ovmd.content_creation_tool_version = {static_cast<int32_t>(v.major), static_cast<int32_t>(v.minor),
                                              static_cast<int32_t>(v.micro)};
    }
    // A size of 0 counts as not given and leaves what the block already holds; width and length
    // follow the same rule.
    if (presentation->getRoomHeight() != 0.0f)
        room_dimension_from_metres(presentation->getRoomHeight(), ovmd.room_height.m, ovmd.room_height.cm);
    if (presentation->getRoomWidth() != 0.0f)
        room_dimension_from_metres(presentation->getRoomWidth(), ovmd.room_width.m, ovmd.room_width.cm);
    if (presentation->getRoomLength() != 0.0f)
        room_dimension_from_metres(presentation->getRoomLength(), ovmd.room_length.m, ovmd.room_length.cm);
    // The limit is applied while the count is still 64 bits wide, so a huge count becomes 255 and
    // not its low 32 bits.
    if (presentation->getScNumberOfElements() != 0)
        ovmd.monitored_sp_elements = static_cast<uint32_t>(std::min<uint64_t>(presentation->getScNumberOfElements(), 255));
    const std::set<uint64_t> bedConfiguration = presentation->getScBedConfiguration();
    if (!bedConfiguration.empty()) {
        uint32_t bits = 0;
        // Each value picks its bit by its place in the table: 0, 3 and 8 give 1 + 8 + 1024 = 1033.
        // Values of 10 and above are passed over, and if no bit is left, 8 is stored, the bit of
        // value 3.
        for (uint64_t value : bedConfiguration) {
            if (value < std::size(kBedConfigurationBits))
                bits |= kBedConfigurationBits[value];
        }
        ovmd.monitored_sp_bed_configuration = bits == 0 ? 8 : bits;
    }
    ovmd.content_type = presentation->getType() == Presentation::cinema ? 1 : 2;
    const int32_t downmix52 = presentation->getDownmixType5to2();
    // A value outside the range leaves the block's field as it was, here and for the other modes
    // below.
    if (downmix52 >= 1 && downmix52 <= 4)
        ovmd.downmix_type_5to2 = static_cast<uint32_t>(downmix52);
    const int32_t downmix75 = presentation->getDownmixType7to5();
    if (downmix75 >= 1 && downmix75 <= 3)
        ovmd.downmix_type_7to5 = static_cast<uint32_t>(downmix75);
    const int32_t phaseShift = presentation->getPhaseShift90deg5to2();
    // The presentation says 1 or 2 where the block says 1 or 0. applyMetadata turns this round
    // again.
    if (phaseShift == 1 || phaseShift == 2)
        ovmd.phaseshift_90deg_5to2 = phaseShift == 1 ? 1 : 0;
    if (presentation->hasBedDistribution())
        ovmd.bed_distribution = presentation->getBedDistribution() ? 1 : 0;
    const int32_t warp = presentation->getWarpMode();
    // The presentation counts the modes from 1 and the block from 0, so 3 in the file is 2 in the
    // block and is written back as 3.
    if (warp >= 1 && warp <= 4)
        ovmd.warp_mode = static_cast<uint32_t>(warp - 1);
    if (presentation->hasPositionSmoothed())
        ovmd.is_position_smoothed = presentation->getPositionSmoothed() ? 1 : 0;

    // Only configurations the presentation has a record for get an entry, so that applyMetadata
    // does not write records for the others.
    for (uint32_t configuration = 0; configuration <= 8; ++configuration) {
        if (const tavrel_storage_trim_mode_record* record = presentation->getTrimModeRecord(configuration))
            trimRecords[trim_key(configuration)] = *record;
    }
    // The answer is ignored, as nothing is left to stop.
    report(progress, context, 0.75f);
}

// Builds a new master from the descriptor's fields and gives it to the caller, who still has to
// save it. Content type 1 makes a cinema presentation, any other value, 0 included, a home one.
std::unique_ptr<TavrelMasterFile> TavrelMasterFileStorageDesc::buildMasterFile(const std::filesystem::path& file)
{
    auto masterFile = std::make_unique<TavrelMasterFile>(sys_, file);
    masterFile->setPresentationBase(presentationBase);
    const tavrel_ovmd& ovmd = metadata.tavrel_ovmd;
    const Presentation::PresentationType kind = ovmd.content_type == 1 ? Presentation::cinema : Presentation::home;

    PresentationSettings settings;
    settings.simplified = ovmd.is_spatially_processed != 0;
    settings.fps = frame_rate_to_string(frameRate);
    settings.ffoa = ffoa < 0.0 ? ffoa : real_seconds_to_timecode_seconds(frameRate, ffoa);
    settings.sampleRate = getSampleRate();
    std::shared_ptr<Presentation> presentation;
    try {
        presentation = masterFile->createPresentation(kind, settings, false);
    } catch (const AudioStorage::FileException&) {
        TAVREL_THROW(FileException());
    }

    // addBedChannel is not told which bed it belongs to, so each instance has to be added right
    // before its own channels. The channels get the file ids, not the descriptor's ids, since
    // renumbering must not reach the files.
    for (const auto& bed : beds) {
        presentation->addBedInstance(bed->description, bed->groupName);
        for (const auto& channel : bed->channels)
            presentation->addBedChannel(channel->channel, fileIdOf(channel->id));
    }
    for (const auto& object : objects)
        presentation->addObjectChannel(fileIdOf(object->id), object->description, object->groupName);

    presentation->setOffset(real_seconds_to_timecode_seconds(frameRate, offset));
    applyMetadata(*presentation, nullptr);
    return masterFile;
}

// Without a snapshot each field that holds a usable value is passed on and the result is true.
// With one, only fields that differ from it are passed on, and the result tells whether anything
// differed.
bool TavrelMasterFileStorageDesc::applyMetadata(Presentation& presentation, const Snapshot* since)
{
    const tavrel_ovmd& ovmd = metadata.tavrel_ovmd;
    const tavrel_ovmd* before = since ? &since->ovmd : nullptr;
    bool changed = false;
    // A row is written when there is nothing to compare with or its field differs.
    auto differs = [&](const auto& now, const auto& then) {
        // Comparing bytes serves numbers, structures and the character array alike, as sizeof of a
        // reference gives the size of the whole object. The difference is noted even where the
        // value then gets no row, because differs stands first in each condition below.
        const bool d = !before || std::memcmp(&now, &then, sizeof now) != 0;
        changed = changed || d;
        return d;
    };
    // Without a snapshot this refers to the current block, only so that the calls below have
    // something to name; differs then answers true without comparing.
    const tavrel_ovmd& old = before ? *before : ovmd;

    // The length is bounded because a name that fills the array has no closing zero.
    const size_t toolLength = strnlen(ovmd.content_creation_tool, sizeof(ovmd.content_creation_tool));
    if (differs(ovmd.content_creation_tool, old.content_creation_tool) && toolLength > 0) {
        std::string tool(ovmd.content_creation_tool, toolLength);
        presentation.setCreationTool(tool);
    }
    const tavrel_ovmd_version& tv = ovmd.content_creation_tool_version;
    std::string toolVersion = std::to_string(tv.major) + "." + std::to_string(tv.minor) + "." + std::to_string(tv.micro);
    if (differs(tv, old.content_creation_tool_version) && toolVersion != "0.0.0")
        presentation.setCreationToolVersion(toolVersion);
    if (differs(ovmd.dialog_normalization, old.dialog_normalization) && ovmd.dialog_normalization != 0)
        presentation.setDialNorm(static_cast<int32_t>(ovmd.dialog_normalization));
    // Room sizes are passed on even at 0, which load takes as not given.
    if (differs(ovmd.room_height, old.room_height))
        presentation.setRoomHeight(room_dimension_to_metres(ovmd.room_height.m, ovmd.room_height.cm));
    if (differs(ovmd.room_length, old.room_length))
        presentation.setRoomLength(room_dimension_to_metres(ovmd.room_length.m, ovmd.room_length.cm));
    if (differs(ovmd.room_width, old.room_width))
        presentation.setRoomWidth(room_dimension_to_metres(ovmd.room_width.m, ovmd.room_width.cm));
    if (differs(ovmd.monitored_sp_elements, old.monitored_sp_elements) && ovmd.monitored_sp_elements != 0)
        presentation.setScNumberOfElements(ovmd.monitored_sp_elements);
    if (differs(ovmd.monitored_sp_bed_configuration, old.monitored_sp_bed_configuration) &&
        ovmd.monitored_sp_bed_configuration != 0) {
        // The reverse of the table look-up in load: 1033 gives the values 0, 3 and 8. Bits that
        // are not in the table are dropped.
        std::set<uint64_t> values;
        for (uint64_t value = 0; value < std::size(kBedConfigurationBits); ++value) {
            if (ovmd.monitored_sp_bed_configuration & kBedConfigurationBits[value])
                values.insert(value);
        }
        presentation.setScBedConfiguration(values);
    }
    if (differs(ovmd.downmix_type_5to2, old.downmix_type_5to2) && ovmd.downmix_type_5to2 <= 4)
        presentation.setDownmixType5to2(static_cast<int32_t>(ovmd.downmix_type_5to2));
    if (differs(ovmd.downmix_type_7to5, old.downmix_type_7to5) && ovmd.downmix_type_7to5 <= 3)
        presentation.setDownmixType7to5(static_cast<int32_t>(ovmd.downmix_type_7to5));
    // The block's 0 becomes 2 in the presentation; a value other than 0 and 1 is not written.
    if (differs(ovmd.phaseshift_90deg_5to2, old.phaseshift_90deg_5to2)) {
        if (ovmd.phaseshift_90deg_5to2 == 1)
            presentation.setPhaseShift90deg5to2(1);
        else if (ovmd.phaseshift_90deg_5to2 == 0)
            presentation.setPhaseShift90deg5to2(2);
    }
    // 2 is neither yes nor no here and gets no row; for is_position_smoothed below, 3 plays that
    // part.
    if (differs(ovmd.bed_distribution, old.bed_distribution) && ovmd.bed_distribution != 2)
        presentation.setBedDistribution(ovmd.bed_distribution == 1);
    if (differs(ovmd.warp_mode, old.warp_mode) && ovmd.warp_mode <= 3)
        presentation.setWarpMode(static_cast<int32_t>(ovmd.warp_mode + 1));
    if (differs(ovmd.is_position_smoothed, old.is_position_smoothed) && ovmd.is_position_smoothed != 3)
        presentation.setPositionSmoothed(ovmd.is_position_smoothed == 1);

    for (const auto& entry : trimRecords) {
        // A record the snapshot does not have counts as changed. Without a snapshot the
        // comparisons above have already set changed.
        if (since) {
            const auto then = since->trims.find(entry.first);
            if (then != since->trims.end() && std::memcmp(&then->second, &entry.second, sizeof entry.second) == 0)
                continue;
            changed = true;
        }
        presentation.setTrimModeRecord(static_cast<uint32_t>(trim_key(entry.first)), entry.second);
    }
    return changed;
}

// Keeps what applyChanges compares with. The names are stored by position, one pair for each bed
// and then one for each object, so they still match after ids were renumbered, but not after beds
// or objects were put in another order.
TavrelMasterFileStorageDesc::Snapshot TavrelMasterFileStorageDesc::snapshot()
{
    Snapshot s;
    s.ovmd = metadata.tavrel_ovmd;
    s.sidecarText = sidecarText();
    s.offset = offset;
    s.ffoa = ffoa;
    s.frameRate = frameRate;
    s.trims = trimRecords;
    for (const auto& bed : beds)
        s.names.emplace_back(bed->description, bed->groupName);
    for (const auto& object : objects)
        s.names.emplace_back(object->description, object->groupName);
    return s;
}

// Brings an opened presentation up to the descriptor's state and tells whether anything differed
// from the snapshot. The channels must still stand where load found them, since texts are set by
// channel index.
bool TavrelMasterFileStorageDesc::applyChanges(Presentation& presentation, const Snapshot& since)
{
    bool changed = applyMetadata(presentation, &since);
    // A presentation without "fps" keeps none unless its timing changes: times converted at a
    // rate are saved with that rate.
    const bool timingChanged = frameRate != since.frameRate || offset != since.offset || ffoa != since.ffoa;
    // The three go together: times are stored in timecode seconds, so a new rate can alter the
    // stored number of an offset that did not itself change.
    if (timingChanged) {
        changed = true;
        presentation.setFps(frame_rate_to_string(frameRate));
        presentation.setFfoa(ffoa < 0.0 ? ffoa : real_seconds_to_timecode_seconds(frameRate, ffoa));
        presentation.setOffset(real_seconds_to_timecode_seconds(frameRate, offset));
    }
    // Channel texts by the channels' places in the audio file.
    size_t n = 0;
    auto rename = [&](uint32_t index, const std::string& description, const std::string& groupName) {
        if (index < presentation.getChannelCount())
            presentation.setChannelText(index, description, groupName);
    };
    for (const auto& bed : beds) {
        // n is the place in the snapshot's names and runs on from the beds into the objects: with
        // one bed, the first object is compared with names[1]. It has to advance before the
        // continue, or each later comparison would use the wrong pair. An entry past the end of
        // the names counts as changed.
        const bool differs = n >= since.names.size() || since.names[n].first != bed->description ||
                             since.names[n].second != bed->groupName;
        ++n;
        if (!differs)
            continue;
        changed = true;
        // A bed has one text, but the presentation keeps it with each channel, so all channels of
        // the bed are set.
        for (const auto& channel : bed->channels)
            rename(channel->index, bed->description, bed->groupName);
    }
    for (const auto& object : objects) {
        const bool differs = n >= since.names.size() || since.names[n].first != object->description ||
                             since.names[n].second != object->groupName;
        ++n;
        if (!differs)
            continue;
        changed = true;
        rename(object->index, object->description, object->groupName);
    }
    return changed;
}

// Writes a new master from the descriptor; the sidecar is left to saveMetadata. A stop before the
// write returns without an exception and without saving, and the answer to the last report is
// ignored because the master is saved by then.
void TavrelMasterFileStorageDesc::save(const std::filesystem::path& file, ProgressCallback progress, void* context)
{
    if (!report(progress, context, 0.0f))
        return;
    std::unique_ptr<TavrelMasterFile> masterFile = buildMasterFile(file);
    if (!report(progress, context, 1.0f / 3.0f))
        return;
    try {
        masterFile->save();
    } catch (const TavrelMasterFile::InvalidMasterFileException&) {
        TAVREL_THROW(InvalidFormatException());
    } catch (const TavrelMasterFile::Exception&) {
        TAVREL_THROW(FileException());
    }
    report(progress, context, 2.0f / 3.0f);
}

void TavrelMasterFileStorageDesc::loadMetadata(const std::filesystem::path& file)
{
    // A source set on the descriptor goes before the sidecar beside the master. It counts for
    // reading only: saveMetadata writes beside the file it is given.
    const std::filesystem::path sidecar = sidecarSource.empty() ? sidecarPath(file) : sidecarSource;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(sidecar, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        // A FIFO or device here would block the open or never end.
        log("The metadata sidecar is not a regular file: " + sidecar.string(), 2);
        TAVREL_THROW(FileException());
    }
    std::ifstream in(sidecar);
    // The sidecar is optional: if none opens, the metadata block and the list of the master's
    // files stay as they were.
    if (!in)
        return;
    std::ostringstream text;
    text << in.rdbuf();
    // A refused value is named with its file.
    const std::string inSidecar = " (in " + sidecar.string() + ")";
    AdmOvmdHelper::decode(
        text.str(), metadata, true, [&](const std::string& line) { log(line + inSidecar, 2); },
        [this](const std::string& line) { log(line, 3); }, false);
    // Listed only after decoding, so that the master's files include a sidecar only when one was
    // read.
    addMasterFile(std::filesystem::absolute(sidecar));
}

// snapshot keeps this text and saveMetadata writes it, so both see the same encoding of the
// metadata.
std::string TavrelMasterFileStorageDesc::sidecarText()
{
    return AdmOvmdHelper::encode(metadata, true, [this](const std::string& line) { log(line, 2); });
}

void TavrelMasterFileStorageDesc::saveMetadata(const std::filesystem::path& file)
{
    const std::string text = sidecarText();
    std::string error;
    if (!write_file_atomically(sidecarPath(file), text.data(), text.size(), error)) {
        // A sidecar that cannot be written is reported: the maker's settings would be lost.
        log("Failed to write metadata sidecar: " + sidecarPath(file).string() + ": " + error, 2);
        TAVREL_THROW(FileException());
    }
}

}  // namespace tavrel_storage

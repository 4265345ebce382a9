/*
 * Holds one IAB track file, being written or opened for reading, behind a set of C functions. On
 * the writing side create claims the output and makes the MXF under a working name, write appends
 * frames, and close adds the metadata tracks of an IMF file, finalizes it and renames it to its
 * final name. On the reading side open takes the descriptor, the metadata chunk and the ADM into
 * the same members, and read fetches packed frames through the provider. Whether writer_ or
 * provider_ is set decides which calls work. Texts and settings stay in memory until close, so
 * they must be set before it.
 */
#include "RawTrack.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <sys/stat.h>

#include "FrameEncoderExports.h"
#include "FrameProviders.h"
#include "MxfFrameWriters.h"
#include "MxfReaders.h"
#include "adm/ImfMxfAdmHelper.h"
#include "adm/OvmdXml.h"
#include "iab/CodecLog.h"
#include "iab/FrameRates.h"
#include "iab/SharedInfo.h"
#include "iab/decoder/FrameUnpacker.h"
#include "iab/encoder/FrameEncoder.h"
#include "ovmd/OvmdSettings.h"
#include "rules/FieldLimits.h"
#include "rules/FolderRules.h"
#include "rules/IabRules.h"
#include "print_master/AtomicFile.h"
#include "print_master/FolderScan.h"
#include "print_master/MetadataRecordConversion.h"
#include "print_master/PrintmasterStorageDesc.h"

namespace tavrel_storage::iab {

namespace {

// Status codes handed out through the C interface. The free functions at the end of the file lie
// outside this namespace and return the same 2 and 17 as plain numbers.
constexpr uint8_t kSuccess = 0;
constexpr uint8_t kNotMade = 2;
constexpr uint8_t kFileError = 3;
constexpr uint8_t kInvalidFormat = 6;
constexpr uint8_t kUnsupported = 7;
constexpr uint8_t kInvalidSampleFormat = 9;
constexpr uint8_t kUnsupportedSampleRate = 10;
constexpr uint8_t kDuplicateChannel = 13;
constexpr uint8_t kUnsupportedFrameRate = 14;
constexpr uint8_t kUnexpected = 16;
constexpr uint8_t kMissingArgument = 17;

// The two track types create accepts; any other value ends there as kUnsupported.
constexpr uint8_t kTypeDcp = 0;
constexpr uint8_t kTypeImf = 1;
// Read as int8_t this is -1, which is how checkChannels keeps objects out of its duplicate test.
constexpr uint8_t kObjectType = 255;

const char kAdmTrackName[] = "Audio Definition Model Metadata Track";
// writeAdmTrack stores the document under this namespace and loadAdm finds it by the same string,
// so a change here makes existing files read as having no ADM.
const char kAdmNamespace[] = "urn:ebu:metadata-schema:ebuCore_2016";
const char kXmlMime[] = "application/xml";

// A bed's channels carry numbers in a row in the file: a bed definition names its first channel
// and the others follow, and the ADM numbers them the same way. A master's own ids need not be in
// a row (an OTMF master's bed channels skip the ids of its objects), so when any bed is not, every
// bed takes the lowest run of ids that no object and no bed before it holds. Objects keep theirs.
void numberBedsInRows(std::vector<tavrel_storage_channel_desc>& table)
{
    // A bed as a slice of the table: the index of its first entry and the number of entries that
    // follow one another from there.
    struct Run {
        std::size_t first;
        std::size_t count;
    };
    std::vector<Run> beds;
    // Ids already taken: the objects' from the first pass, then those given to each bed in the
    // second. The first pass has to be complete before a bed is numbered, since an object late in
    // the table may hold an id that an early bed would otherwise get.
    std::set<uint32_t> used;
    bool inRows = true;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const tavrel_storage_channel_desc& c = table[i];
        if (c.channel_type == kObjectType) {
            used.insert(c.channel_id);
            continue;
        }
        // An entry joins the last bed only if it directly follows it and has the same number. An
        // object in between ends the bed even when the numbers on both sides agree, because first
        // + count then no longer equals i.
        if (!beds.empty() && beds.back().first + beds.back().count == i && table[beds.back().first].number == c.number) {
            Run& run = beds.back();
            // The expected id is the bed's first id plus the entry's place in the bed. For a bed
            // that starts at id 4, the third entry is tested while count is still 2 and must have
            // id 6.
            inRows = inRows && c.channel_id == uint32_t(table[run.first].channel_id) + run.count;
            ++run.count;
        } else {
            beds.push_back({i, 1});
        }
    }
    // Beds that are already in rows keep their ids exactly as given, with whatever gaps lie
    // between one bed and the next.
    if (inRows)
        return;
    // Beds are placed in table order. Take objects at ids 2 and 3 and a bed of three channels:
    // from start 0 the search meets 2 at k = 2 and moves start to 3, which is taken too, so start
    // becomes 4. Ids 4, 5 and 6 are free and go to the bed.
    for (const Run& run : beds) {
        uint32_t start = 0;
        for (uint32_t k = 0; k < run.count; ++k) {
            if (used.count(start + k)) {
                start = start + k + 1;
                k = uint32_t(-1);  // the loop's ++ starts the run again at 0
            }
        }
        for (uint32_t k = 0; k < run.count; ++k) {
            table[run.first + k].channel_id = uint16_t(start + k);
            used.insert(start + k);
        }
    }
}

}  // namespace

// A new object describes an IMF track at 48000 Hz and 24 frames per second without channels, until
// create or open puts in the real values. The settings made here are what a created track writes
// unless the caller changes them, and what an opened track keeps when no metadata chunk can be
// decoded.
tavrel_storage_iab_raw_s::tavrel_storage_iab_raw_s()
    : sharedInfo_{kTypeImf, 48000, 24.0, 24, 1, 0, nullptr}
{
    for (tavrel_storage_sp_config& sp : spConfigs_)
        tavrel_storage_set_sp_config_defaults(&sp);
    tavrel_storage_set_ovp_metadata_defaults(&ovp_);
    // Configs 0 to 8 get their record up front with trim_mode 1. A config outside this range gets
    // one only when it is set or asked for, and the getter does not put the 1 in.
    for (uint8_t config = 0; config <= 8; ++config) {
        tavrel_storage_trim_mode_record trim{};
        trim.trim_mode = 1;
        trims_[config] = trim;
    }
}

// A created file never closed is abandoned: only its working name goes.
tavrel_storage_iab_raw_s::~tavrel_storage_iab_raw_s()
{
    // close and abandon leave writer_ null on all their paths, so this runs for a created track
    // that went through neither of them.
    if (writer_)
        discardFile(false);
}

// Source indexes (when asked) are unique in the whole table; a bed channel type at most once per
// bed, a bed being a run of entries with one number. Objects never collide.
uint8_t tavrel_storage_iab_raw_s::checkChannels(bool sourceIndexes)
{
    std::set<uint16_t> indexes;
    std::set<int8_t> types;
    uint16_t bed = 0;
    for (const tavrel_storage_channel_desc& c : desc_.channel_descs) {
        // insert tells in second whether the id was new, so one call tests and records it. create
        // asks for this test on the caller's ids; open does not, and checks only the bed types of
        // a file.
        if (sourceIndexes && !indexes.insert(c.channel_id).second) {
            log_line(logger_, "Duplicate source channel index.", kLogError);
            return kDuplicateChannel;
        }
        // A change of number starts a new bed with an empty set of types. Numbers 1, 1, 2, 1 make
        // three beds, so the last entry may repeat a type of the first two.
        if (c.number != bed) {
            types.clear();
            bed = c.number;
        }
        // The cast turns the object type 255 into -1. Negative values are looked up but not
        // inserted below, so any number of objects passes.
        const int8_t type = static_cast<int8_t>(c.channel_type);
        if (types.count(type)) {
            log_line(logger_, "Duplicate bed array index.", kLogError);
            return kDuplicateChannel;
        }
        if (type >= 0)
            types.insert(type);
    }
    return kSuccess;
}

// Works in a strict order: arguments and path, then the table, the rates and the field widths,
// then the claim and the file, and last the members that describe the track. A refusal before the
// claim makes no file, though parent folders may have been created by then.
uint8_t tavrel_storage_iab_raw_s::create(tavrel_storage_sys_s* sys, const char* path,
                                         const tavrel_storage_iab_raw_desc_s* desc)
{
    try {
        sys_ = sys;
        logger_ = tavrel_storage_get_logger(sys, "tavrel_storage_iab_raw");
        if (!path || !desc)
            return kMissingArgument;
        // A null sys counts as one that does not allow DCP creation.
        if (desc->type == kTypeDcp && !(sys && sys->allow_dcp_creation)) {
            log_line(logger_, "DCP/IAB MXF file creation is not supported.", kLogError);
            return kUnsupported;
        }
        std::error_code ec;
        // Made absolute once, so that a later change of the working directory cannot move the
        // output: the claim, the working name and the final rename all derive from this path.
        const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
        if (ec || absolute.empty())
            return kFileError;
        if (absolute.has_parent_path()) {
            // A folder that already exists is no error for create_directories, so a set ec means
            // that the folder could not be made.
            std::filesystem::create_directories(absolute.parent_path(), ec);
            if (ec) {
                log_line(logger_, "Failed to create directory for file " + absolute.string() + ": " + ec.message(),
                         kLogError);
                return kFileError;
            }
        }
        fileName_ = absolute.string();
        // Only a regular file is ever replaced: a link, a FIFO or a folder at the name stays as it is.
        const std::string refusal = replacement_refusal(absolute);
        // An empty text means that nothing stands in the way. close asks again before it renames,
        // since the name can be taken by something else while frames are being written.
        if (!refusal.empty()) {
            log_line(logger_, refusal, kLogError);
            return kFileError;
        }
        if (iab_sample_rate_code(desc->audio_sample_rate) == kNoIabSampleRateCode)
            return kUnsupportedSampleRate;
        // The checks read the caller's table through the object's copy.
        desc_.channel_descs = desc->channel_descs;
        // The duplicate test has to see the caller's own ids, so it comes before numberBedsInRows,
        // which may give the beds new ones.
        if (const uint8_t status = checkChannels(true))
            return status;
        const uint8_t rate = desc->content_info.video_frame_rate;
        // Only rates a track file carries (23.976 in IMF only); anything else, 29.97 and no rate
        // included, is a refused rate and never reaches the writer.
        if (frame_rate_to_iab_code(frame_rate_from_public(rate)) == kUnsupportedCode)
            return kUnsupportedFrameRate;
        if (desc->type == kTypeImf) {
            // The metadata chunk keeps each program value in a field of fixed width: one it cannot
            // hold is refused before anything is made, never cut to another number.
            const ChunkOverflow overflow = program_value_beyond_chunk(desc->content_info);
            if (!overflow.field.empty()) {
                log_line(logger_,
                         "The " + overflow.field + " is " + overflow.value + "; an IMF track file holds at most " +
                             overflow.most + ": " + quoted_path(fileName_) + " is not created.",
                         kLogError);
                return kInvalidFormat;
            }
            writer_ = std::make_shared<IMFMxfFrameWriter>(sys);
        } else if (desc->type == kTypeDcp) {
            if (rate == TAVREL_STORAGE_VIDEO_FRAME_RATE_23_976)
                return kUnsupportedFrameRate;
            writer_ = std::make_shared<DCIMxfFrameWriter>(sys);
        } else {
            return kUnsupported;
        }
        // One job per output: claimed before anything at its names is touched.
        std::string error;
        // The callback captures a copy of the logger and not this, so it does not refer back to
        // the track object.
        claim_ = OutputClaim::take(absolute, error,
                                   [logger = logger_](const std::string& text) { log_line(logger, text, kLogWarning); });
        if (!claim_) {
            log_line(logger_, error, kLogError);
            // Without a writer, close and the destructor have nothing to discard. That matters
            // here because a file at the working name may belong to the job that holds the claim.
            writer_.reset();
            return kFileError;
        }
        // What a stopped run recorded goes first; the file is then made exclusively under its
        // working name, never through a link, never over anything there. A new output's name
        // is taken without replacing: one that exists now is the user's older output.
        const std::filesystem::path working = std::filesystem::path(fileName_ + ".writing");
        claim_->clearLeftovers([](const std::filesystem::path&) { return false; },
                               [logger = logger_](const std::string& text) { log_line(logger, text, kLogWarning); });
        struct stat existing;
        // Every lstat result other than "no such file" counts as existing, a permission error
        // included. lstat does not follow links, so a dangling link counts as well. close uses the
        // answer to choose between a rename that replaces and one that refuses to.
        outputExisted_ = ::lstat(fileName_.c_str(), &existing) == 0 || errno != ENOENT;
        // The name is recorded before the file is made. A run that stops right after making it
        // then leaves a record from which a later run can clear the leftover.
        if (!claim_->record({working}, error) || !working_name_free(working, error)) {
            log_line(logger_, "Failed to create " + quoted_path(working.string()) + ": " + error, kLogError);
            writer_.reset();
            return kFileError;
        }
        // Set only after the name was found free. discardFile removes nothing while this is empty,
        // so a file that stood at the name before is not removed through this object.
        workingName_ = working.string();
        try {
            writer_->create(desc, desc->track_uuid, working);
        } catch (const MxfFrameWriterException&) {
            return kFileError;
        }
        // Once the file exists the claim takes note of it; discardFile and close later ask the
        // claim whether the file at the working name is still this one.
        if (!claim_->noteWorkingFile(working, error)) {
            log_line(logger_, "Failed to create " + quoted_path(working.string()) + ": " + error, kLogError);
            discardFile(false);
            return kFileError;
        }
        // A DCP file keeps the first frame of action as its FirstFrame. In an IMF file's metadata
        // chunk it becomes one at the start; none stays none.
        const bool hasFfoa = desc->content_info.ffoa_seconds >= 0.0;
        if (desc->type == kTypeImf && (desc->content_info.start_time_seconds != 0.0 ||
                                       (hasFfoa && desc->content_info.ffoa_seconds != 0.0)))
            log_line(logger_, "Non-zero start time or FFoA is discarded in IMF IAB masters.", kLogWarning);
        // The full descriptor replaces the partial copy used for the checks. The writer was given
        // the caller's descriptor above, so the new bed ids and the two changed times below affect
        // desc_ and what is later written from it, not what writer_->create received.
        desc_ = *desc;
        numberBedsInRows(desc_.channel_descs);
        desc_.content_info.start_time_seconds = 0.0;
        // A negative value stands for none: 12.5 becomes 0.0, while -3.0 becomes -1.0. The
        // assignment covers a DCP too, but only after its writer has been given the original
        // value.
        desc_.content_info.ffoa_seconds = hasFfoa ? 0.0 : -1.0;
        const std::size_t channels = desc_.channel_descs.size();
        // The texts and modes get one entry per channel. The setters ignore an index at or beyond
        // these sizes, so they have no effect before this point.
        descTexts_.assign(channels, std::string());
        groupTexts_.assign(channels, std::string());
        programModes_.assign(channels, RawProgramModes{0, 0, 0});
        sharedInfo_.type = desc_.type;
        sharedInfo_.audio_sample_rate = desc_.audio_sample_rate;
        sharedInfo_.frame_rate = frame_rate_to_fps(frame_rate_from_public(rate));
        sharedInfo_.bit_depth = 24;
        sharedInfo_.is_tavrel = 1;
        sharedInfo_.channel_count = uint32_t(channels);
        // Points into desc_.channel_descs, so it is taken after the table has its final content.
        // Anything that later resizes or replaces that vector has to set this pointer again.
        sharedInfo_.channels = desc_.channel_descs.data();
        return kSuccess;
    } catch (const std::bad_alloc&) {
        return kNotMade;
    } catch (...) {
        return kUnexpected;
    }
}

// Reads the descriptor first, as it gives the type, the rates and the frame count, then the
// metadata chunk and the ADM of an IMF file, and finally checks that the two agree. Both loaders
// tolerate a missing or unusable document; it is this method that decides whether the track can be
// opened without it.
uint8_t tavrel_storage_iab_raw_s::open(tavrel_storage_sys_s* sys, const char* path, tavrel_storage_progress_callback,
                                       void*, const tavrel_storage_iab_raw_desc_s** outDesc)
{
    try {
        sys_ = sys;
        logger_ = tavrel_storage_get_logger(sys, "tavrel_storage_iab_raw");
        if (!path)
            return kMissingArgument;
        const std::filesystem::path file(path);
        std::error_code ec;
        fileName_ = std::filesystem::absolute(file, ec).string();
        // Kept as the caller spelled it, beside the absolute name, because loadAdm passes this
        // form to the ADM helper.
        openedAs_ = path;
        // is_regular_file follows links, so a link to a track file can be opened, while create
        // refuses a link at its output name.
        if (!std::filesystem::is_regular_file(file, ec)) {
            log_line(logger_, std::string("Cannot find file ") + path, kLogError);
            return kFileError;
        }
        // A set provider_ is what makes seek and read available; a created track leaves it null.
        // reader_ comes from the provider and serves the two metadata loaders.
        provider_ = std::make_shared<MxfPackedFrameProvider>(sys, std::make_shared<DefaultMxfReaderFactory>(), file);
        reader_ = provider_->getReader();
        const std::shared_ptr<MxfDescriptor> d = provider_->getDescriptor();
        // The rates a track's descriptor can name; every file create makes is one of them.
        const FrameRateCode rate = frame_rate_from_fps(d->editRate, false);
        const uint32_t code = rate.code();
        if (code != FrameRateCode::Fps23_976 && code != FrameRateCode::Fps24 && code != FrameRateCode::Fps25 &&
            code != FrameRateCode::Fps30) {
            log_line(logger_,
                     "Unsupported frame rate: " + refused_frame_rate_text(rate, d->editRate) + " fps (in " +
                         quoted_path(fileName_) + ").",
                     kLogError);
            return kUnsupportedFrameRate;
        }
        const uint8_t iabRate = frame_rate_to_iab_code(rate);
        const uint8_t rateCode = iab_sample_rate_code(d->sampleRate);
        if (rateCode == kNoIabSampleRateCode)
            return kUnsupportedSampleRate;
        if (d->isImf && d->bitDepth != 24)
            return kInvalidSampleFormat;
        const SharedInfo info(rateCode, 1, iabRate);
        desc_.content_info.video_frame_rate = frame_rate_to_public(info.getFrameRate());
        // Turns the first frame of action from frames into seconds. At 48000 Hz and 24 frames per
        // second a frame has 2000 samples, so frame 48 gives 48 * 2000 / 48000 = 2.0.
        desc_.content_info.ffoa_seconds = double(d->firstFrame) * double(info.samplesPerFrame()) / d->sampleRate;
        desc_.type = d->isImf ? kTypeImf : kTypeDcp;
        desc_.audio_sample_rate = uint32_t(d->sampleRate);
        desc_.track_uuid = d->assetId;
        frameCount_ = uint32_t(d->frameCount);
        // Stays false for a DCP, which therefore takes the default program settings below.
        bool ownChunk = false;
        if (desc_.type == kTypeImf) {
            // The chunk is read before the ADM because loadAdm begins with the start time found in
            // desc_ and may replace it.
            ownChunk = loadMetadataChunk();
            loadAdm();
        }
        if (!ownChunk) {
            // Files from other writers carry no metadata chunk: every channel takes the program
            // settings a created track starts with.
            log_line(logger_, "No metadata chunk in the track file: program settings take their defaults.",
                     kLogInfo);
            // Sized from the channel table, so the two counts agree by construction and this
            // branch needs no comparison.
            programModes_.assign(desc_.channel_descs.size(), RawProgramModes{0, 0, 0});
        } else if (desc_.channel_descs.size() != programModes_.size()) {
            // programModes_ was sized by the chunk and the channel table by the ADM. If the ADM
            // could not be used the table is empty, and the open fails here unless the chunk also
            // counts 0 objects.
            log_line(logger_, "Inconsistent ADM and OVMD channel count.", kLogError);
            return kInvalidFormat;
        }
        if (const uint8_t status = checkChannels(false))
            return status;
        const std::size_t channels = desc_.channel_descs.size();
        // Fills up with empty texts where the ADM gave none, so that each channel index has an
        // entry the text setters can reach.
        descTexts_.resize(channels);
        groupTexts_.resize(channels);
        // A property the descriptor lacks leaves the field of desc_ as it is; the same goes for
        // those that follow.
        if (d->alignmentLevel)
            desc_.audio_alignment_level = uint8_t(*d->alignmentLevel & 0xffu);
        if (d->audioContentKind)
            desc_.audio_content_kind = d->audioContentKind;
        if (d->audioElementKind)
            desc_.audio_element_kind = d->audioElementKind;
        if (d->spokenLanguage)
            desc_.spoken_language = d->spokenLanguage;
        if (d->title)
            desc_.title = d->title;
        if (d->titleVersion)
            desc_.title_version = d->titleVersion;
        if (d->referenceImageEditRate)
            desc_.reference_image_edit_rate =
                tavrel_storage_iab_rational{d->referenceImageEditRate->numerator, d->referenceImageEditRate->denominator};
        sharedInfo_.type = desc_.type;
        sharedInfo_.frame_rate = frame_rate_to_fps(info.getFrameRate());
        sharedInfo_.audio_sample_rate = desc_.audio_sample_rate;
        sharedInfo_.bit_depth = 24;
        sharedInfo_.is_tavrel = desc_.content_info.is_tavrel != 0 ? 1 : 0;
        sharedInfo_.channel_count = uint32_t(channels);
        // Taken after loadAdm has moved its vector into desc_; an earlier pointer would refer to
        // the replaced table.
        sharedInfo_.channels = desc_.channel_descs.data();
        // Handed out only on success. It points into this object and ends with it.
        if (outDesc)
            *outDesc = &desc_;
        return kSuccess;
    } catch (const PrintmasterStorageDesc::InvalidFormatException&) {
        return kInvalidFormat;
    } catch (const std::bad_alloc&) {
        return kNotMade;
    } catch (...) {
        return kUnexpected;
    }
}

// Returns true only when a chunk was found and decoded. On false the settings still have the
// constructor's values and programModes_ is untouched, so the caller has to size it.
bool tavrel_storage_iab_raw_s::loadMetadataChunk()
{
    // Cleared first, so that a missing or undecodable chunk leaves 0 here; open copies the flag
    // into the shared info.
    desc_.content_info.is_tavrel = 0;
    std::vector<uint8_t> payload;
    if (!reader_ || !reader_->readMetadata(tavrel_storage_adm::kOvmdWrapperNamespace, payload) || payload.empty())
        return false;
    // A value the chunk gets wrong costs that setting, not the track: the open goes on with defaults.
    auto errors = [this](const std::string& text) { log_line(logger_, text, kLogWarning); };
    OvmdMetadata metadata;
    // A chunk that does not decode is read as none, as the storage reads it.
    if (!tavrel_storage_adm::decode_ovmd_xml(std::string(payload.begin(), payload.end()), metadata, errors)) {
        log_line(logger_, "Failed to extract OVMD data. Setting default values", kLogWarning);
        return false;
    }
    tavrel_storage_adm::ovmd_to_content_info(metadata.tavrel_ovmd, desc_.content_info, errors);
    // Slot 0 holds the int mezz configuration, 1 the emission one and 2 the ldr one.
    // writeMetadataChunkTrack uses the same slots, so both methods have to change together.
    tavrel_storage_adm::ovmd_to_int_mezz_sp_config(metadata, spConfigs_[0], errors);
    tavrel_storage_adm::ovmd_to_emission_sp_config(metadata, spConfigs_[1], errors);
    tavrel_storage_adm::ovmd_to_ldr_sp_config(metadata, spConfigs_[2], errors);
    tavrel_storage_adm::ovmd_to_ovp_metadata(metadata, ovp_, errors);
    tavrel_storage_adm::ovmd_to_trim_mode_records(metadata, trims_, errors);
    // The count comes from the file and is clamped before it sizes the list and bounds the loop:
    // -5 becomes 0, and a number above TAVREL_OVMD_MAX_OBJECTS becomes that maximum.
    const int32_t count = std::clamp<int32_t>(metadata.tavrel_sup_ovmd.object_count, 0, TAVREL_OVMD_MAX_OBJECTS);
    programModes_.assign(std::size_t(count), RawProgramModes{0, 0, 0});
    for (int32_t n = 0; n < count; ++n) {
        RawProgramModes& m = programModes_[std::size_t(n)];
        tavrel_storage_adm::ovmd_to_program_modes(metadata, uint32_t(n), m[0], m[1], m[2], errors);
    }
    return true;
}

// Takes the channel table and its texts over together or not at all: the helper fills local
// vectors, which are moved into the object only after it succeeds. The method returns no status,
// so open sees an unusable document as an empty table.
void tavrel_storage_iab_raw_s::loadAdm()
{
    std::vector<uint8_t> payload;
    if (!reader_ || !reader_->readMetadata(kAdmNamespace, payload)) {
        // The master that reads the same file warns; the track is only without a channel table.
        log_line(logger_, "Failed to extract ADM metadata.", kLogDebug);
        return;
    }
    if (payload.empty()) {
        log_line(logger_, "Empty ADM metadata", kLogWarning);
        return;
    }
    try {
        tavrel_storage_adm::ImfMxfAdmHelper helper(sys_, openedAs_);
        // Goes in with the start time known so far and is stored back only when the helper
        // succeeds.
        double start = desc_.content_info.start_time_seconds;
        std::vector<tavrel_storage_channel_desc> channels;
        std::vector<std::string> descriptions, groups;
        // The bed ChannelIDs of the first frame, in track order: the labels are read by the
        // master's rule, so both readers of the file take one table. A track without a frame
        // that unpacks has no ChannelID to weigh: its labels decide (the master refuses such a
        // frame itself).
        std::optional<std::vector<uint32_t>> channelIds;
        // Unpacks frame 0 on the first call and answers later calls from the stored list. The
        // optional is filled before the attempt, which separates "not tried yet" from "tried and
        // found nothing", so a failed unpack is not repeated for each track.
        const auto channelIdOfTrack = [this, &channelIds](uint32_t position) -> std::optional<uint32_t> {
            if (!channelIds) {
                channelIds.emplace();
                if (frameCount_ == 0) return std::nullopt;
                try {
                    const uint8_t* data = nullptr;
                    uint32_t size = 0;
                    provider_->getPackedFrameImpl(0, data, size);
                    const auto frame = FrameUnpacker(sys_).unpackFrame(0, data, size);
                    // The ids of all beds go into one list, bed after bed. With beds of 6 and 2
                    // channels, position 6 is the first channel of the second bed.
                    for (const auto& bed : frame->beds)
                        for (const auto& channel : bed) channelIds->push_back(channel->channelId);
                } catch (const std::bad_alloc&) {
                    // Running out of memory says nothing about the file, so it is passed on and
                    // open reports kNotMade instead of settling for the labels.
                    throw;
                } catch (const std::exception&) {
                    // Drops ids collected before the failure, so that a partial list is not
                    // weighed against the labels.
                    channelIds->clear();
                }
            }
            // A position beyond the bed channels of frame 0 has no id, and neither has any
            // position once the list is empty.
            if (position >= channelIds->size()) return std::nullopt;
            return (*channelIds)[position];
        };
        if (!helper.admToChannels(std::string(payload.begin(), payload.end()), start, channels, descriptions, groups,
                                  channelIdOfTrack))
            return;
        desc_.content_info.start_time_seconds = start;
        desc_.channel_descs = std::move(channels);
        descTexts_ = std::move(descriptions);
        groupTexts_ = std::move(groups);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // A document the helper refuses leaves the track without channels; the count check reports it.
        log_line(logger_, std::string("Failed to extract ADM metadata: ") + e.what(), kLogWarning);
    }
}

// Moves only the position; the frame is fetched by the next read. Of 10 frames 9 is the last one
// accepted, and a track without frames refuses every number.
uint8_t tavrel_storage_iab_raw_s::seek(uint32_t frame)
{
    if (!provider_) {
        log_line(logger_, "Random access is not supported in write-only mode.", kLogError);
        return kFileError;
    }
    if (frame >= frameCount_)
        return kFileError;
    nextFrame_ = frame;
    return kSuccess;
}

// Returns the next packed frame and moves on by one. The caller receives the provider's own
// pointer, not a copy made here.
uint8_t tavrel_storage_iab_raw_s::read(const uint8_t** data, uint64_t* size)
{
    if (!provider_) {
        log_line(logger_, "Reading is not supported in write-only mode.", kLogError);
        return kFileError;
    }
    if (!data || !size)
        return kMissingArgument;
    try {
        // The position advances before the fetch, so after a failure the next read goes on with
        // the following frame. A seek is needed to try the same one again.
        const uint32_t frame = nextFrame_++;
        // Fetched into locals first: the caller's variables are written only when the fetch
        // succeeded.
        const uint8_t* bytes = nullptr;
        uint32_t count = 0;
        provider_->getPackedFrameImpl(frame, bytes, count);
        *data = bytes;
        *size = count;
        return kSuccess;
    } catch (const PrintmasterStorageDesc::InvalidFormatException&) {
        // The exception that open reports as kInvalidFormat counts as a file error once frames are
        // being read.
        return kFileError;
    } catch (const std::bad_alloc&) {
        return kNotMade;
    } catch (...) {
        return kUnexpected;
    }
}

// Appends one packed frame. Null data is accepted only with size 0.
uint8_t tavrel_storage_iab_raw_s::write(const uint8_t* data, uint64_t size)
{
    if (!writer_) {
        log_line(logger_, "Writing is not supported in read-only mode.", kLogError);
        return kFileError;
    }
    if (!data && size > 0)
        return kMissingArgument;
    try {
        // The writer stores the bytes before it returns, so they are handed over without a copy.
        MxfFrameRef frame;
        frame.data = data;
        frame.size = size;
        // Frames are numbered from 0 in the order of the calls. The number advances even if the
        // write then fails, while frameCount_ grows only after a success.
        frame.frameNumber = nextFrame_++;
        writer_->writeFrame(frame);
        ++frameCount_;
        return kSuccess;
    } catch (const MxfFrameWriterException&) {
        // One failed frame is final: later writes may succeed, but close finds the flag and
        // discards the file, since a frame is missing in the middle.
        frameWriteFailed_ = true;
        return kFileError;
    } catch (const std::bad_alloc&) {
        frameWriteFailed_ = true;
        return kNotMade;
    } catch (...) {
        frameWriteFailed_ = true;
        return kUnexpected;
    }
}

// A file missing frames must not read as complete: it is never finalized, and removed. Only the
// working file this track created itself is removed; the final name keeps what it had.
void tavrel_storage_iab_raw_s::discardFile(bool incomplete)
{
    // Worked out before the resets below, because both the writer and the claim are needed for the
    // answer. Without a claim, a file the writer opened under the working name counts as its own.
    const bool ours = writer_ && writer_->fileOpened() && !workingName_.empty() &&
                      (!claim_ || claim_->isOurs(workingName_));
    writer_.reset();  // closes the file
    claim_.reset();
    if (!ours)
        return;
    std::error_code ec;
    // remove returns false when the file is already gone, and then there is nothing to report. A
    // deliberate abandon passes incomplete as false and removes the file without the warning.
    if (std::filesystem::remove(std::filesystem::path(workingName_), ec) && incomplete)
        log_line(logger_, "Removed incomplete file " + quoted_path(workingName_), kLogWarning);
}

// Gives up a track being written. One opened for reading has no writer, so nothing is removed. The
// result is kSuccess even if the working file could not be deleted.
uint8_t tavrel_storage_iab_raw_s::abandon()
{
    if (writer_)
        discardFile(false);
    return kSuccess;
}

// Turns the working file into the output: metadata tracks, finalize, ownership check, rename,
// folder sync. A failure at any of these steps returns kFileError. A track opened for reading, or
// closed before, has no writer and succeeds at once.
uint8_t tavrel_storage_iab_raw_s::close()
{
    if (!writer_)
        return kSuccess;
    // The claim ends with the close, whatever became of the file.
    struct Release {
        // A reference to the member, declared outside the try block, so the claim is released at
        // each return below and also after a caught exception. If discardFile has dropped the
        // claim already, the second reset does nothing.
        std::unique_ptr<OutputClaim>& claim;
        ~Release() { claim.reset(); }
    } release{claim_};
    try {
        // A writer that never opened its file leaves nothing to finalize or to remove.
        if (!writer_->fileOpened()) {
            writer_.reset();
            return kFileError;
        }
        if (frameWriteFailed_) {
            discardFile(true);
            return kFileError;
        }
        bool metadataWritten = true;
        if (desc_.type == kTypeImf) {
            // Both tracks are tried; the file is finalized either way and the failure reported.
            metadataWritten = writeAdmTrack();
            // The call stands left of && on purpose: the other way round, a failed ADM track would
            // keep this one from being tried.
            metadataWritten = writeMetadataChunkTrack() && metadataWritten;
        }
        if (!writer_->finalize() || !metadataWritten) {
            discardFile(true);
            return kFileError;
        }
        // Closes the file before it is checked and renamed. discardFile does nothing without a
        // writer, so from here on the failing paths remove the working file themselves where it is
        // to go.
        writer_.reset();
        // Complete and synced: only now does it take the final name, replacing a regular file only.
        std::error_code ec;
        std::string error;
        if (claim_ && !claim_->checkWorkingFiles({workingName_}, error)) {
            log_line(logger_, error, kLogError);
            return kFileError;  // not this job's file: it stays
        }
        const std::string refusal = replacement_refusal(fileName_);
        if (!refusal.empty()) {
            log_line(logger_, refusal, kLogError);
        } else {
            // A plain rename replaces what has the name, which is right if an output was there
            // when the job began. If the name was free then, a file found there now came later and
            // must not be overwritten.
            if (outputExisted_)
                std::filesystem::rename(workingName_, fileName_, ec);
            else if (!rename_no_replace(workingName_, fileName_))
                ec = std::error_code(errno, std::generic_category());
            if (ec == std::errc::file_exists) {
                log_line(logger_, "Cannot save " + quoted_path(fileName_) +
                                      ": a file came to its name during the conversion; it stays. Move it away, or "
                                      "write the output under another name.", kLogError);
                std::filesystem::remove(workingName_, ec);
                return kFileError;
            }
            if (!ec) {
                // The file was synced before; its name lasts once the folder is. A folder the disk
                // failed to sync fails the save: the file keeps its name, which a power cut may undo.
                if (!sync_folders_of({std::filesystem::path(fileName_)}, error)) {
                    note_in_place_unsynced(std::filesystem::path(fileName_));
                    log_line(logger_, "The track file " + quoted_path(fileName_) +
                                          " is in place, but may not outlast a power cut: " + error, kLogError);
                    // Leaves without the removal at the end of the block: the rename has happened,
                    // and the complete output stays under its final name.
                    return kFileError;
                }
                return kSuccess;
            }
            log_line(logger_, "Failed to rename " + quoted_path(workingName_) + " to " + quoted_path(fileName_) +
                                  ": " + ec.message(), kLogError);
        }
        // Reached after a refusal or a failed rename. The final name keeps what it had, and the
        // finished working file is given up.
        std::filesystem::remove(workingName_, ec);
        return kFileError;
    } catch (...) {
        discardFile(true);
        return kFileError;
    }
}

// Writes the channel table as an ADM document. A table without channels needs none and counts as
// success. Failures come back as false, which lets close still try the metadata chunk.
bool tavrel_storage_iab_raw_s::writeAdmTrack()
{
    if (desc_.channel_descs.empty())
        return true;
    try {
        // create has refused sample and frame rates without an IAB code, so both lookups find one
        // for a track it made.
        const SharedInfo info(iab_sample_rate_code(desc_.audio_sample_rate), 1,
                              frame_rate_to_iab_code(frame_rate_from_public(desc_.content_info.video_frame_rate)));
        tavrel_storage_adm::ImfMxfAdmHelper helper(sys_);
        std::string xml;
        // The document is made from frameCount_, so it can be written only after the last frame.
        if (!helper.channelsToAdm(info, desc_.content_info.start_time_seconds, desc_.channel_descs, descTexts_,
                                  groupTexts_, frameCount_, xml))
            return false;
        writer_->writeMetadata(kAdmTrackName, kXmlMime, kAdmNamespace, xml.data(), xml.size());
        return true;
    } catch (const MxfFrameWriterException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::exception& e) {
        log_line(logger_, std::string("Failed to write ADM metadata: ") + e.what(), kLogError);
        return false;
    }
}

// The counterpart of loadMetadataChunk: the settings are put into one record, encoded as a chunk,
// wrapped as base64 in XML and stored under the namespace the loader asks for. An exception not
// caught here reaches close, which discards the file.
bool tavrel_storage_iab_raw_s::writeMetadataChunkTrack()
{
    try {
        auto errors = [this](const std::string& text) { log_line(logger_, text, kLogError); };
        OvmdMetadata metadata;
        tavrel_storage_adm::content_info_to_ovmd(metadata.tavrel_ovmd, desc_.content_info, errors);
        tavrel_storage_adm::int_mezz_sp_config_to_ovmd(metadata, spConfigs_[0], errors);
        tavrel_storage_adm::emission_sp_config_to_ovmd(metadata, spConfigs_[1], errors);
        tavrel_storage_adm::ldr_sp_config_to_ovmd(metadata, spConfigs_[2], errors);
        tavrel_storage_adm::ovp_metadata_to_ovmd(metadata, ovp_, errors);
        tavrel_storage_adm::trim_mode_records_to_ovmd(metadata, trims_, errors);
        // The stored count and the loop share this bound, so the chunk does not announce an entry
        // that was not filled in.
        const std::size_t programs = std::min<std::size_t>(programModes_.size(), TAVREL_OVMD_MAX_OBJECTS);
        metadata.tavrel_sup_ovmd.object_count = int32_t(programs);
        for (std::size_t n = 0; n < programs; ++n) {
            const RawProgramModes& m = programModes_[n];
            tavrel_storage_adm::program_modes_to_ovmd(metadata, uint32_t(n), m[0], m[1], m[2], errors);
        }
        const std::vector<uint8_t> chunk = tavrel_storage_adm::encode_ovmd_chunk(metadata);
        const std::string xml = tavrel_storage_adm::wrap_ovmd_base64(chunk);
        writer_->writeMetadata(tavrel_storage_adm::kOvmdTrackName, kXmlMime, tavrel_storage_adm::kOvmdWrapperNamespace,
                               xml.data(), xml.size());
        return true;
    } catch (const MxfFrameWriterException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void tavrel_storage_iab_raw_s::set_ovp_metadata(const tavrel_storage_ovp_metadata* ovp)
{
    // Null leaves the current settings in place; otherwise the whole record is copied and the
    // caller keeps its own.
    if (ovp)
        ovp_ = *ovp;
}

void tavrel_storage_iab_raw_s::set_trim_mode_record(uint8_t config, const tavrel_storage_trim_mode_record* trim)
{
    // Null is ignored. A config without a record yet, such as 9, gets a new one.
    if (trim)
        trims_[config] = *trim;
}

// Does not return null: try_emplace adds a record for a config that has none and leaves an
// existing one alone. The pointer leads into the map, so a later set for the same config changes
// what it shows.
const tavrel_storage_trim_mode_record* tavrel_storage_iab_raw_s::get_trim_mode_record(uint8_t config)
{
    return &trims_.try_emplace(config, tavrel_storage_trim_mode_record{}).first->second;
}

// A null text or an index beyond the table is ignored without a status, so the caller cannot tell
// that nothing was stored.
void tavrel_storage_iab_raw_s::set_channel_group_text(uint16_t channel, const char* text)
{
    if (text && channel < groupTexts_.size())
        groupTexts_[channel] = text;
}

const char* tavrel_storage_iab_raw_s::get_channel_group_text(uint16_t channel)
{
    // The pointer leads into the stored string and may stop being valid when the text of that
    // channel is set again. A channel beyond the table gives an empty literal, not null.
    return channel < groupTexts_.size() ? groupTexts_[channel].c_str() : "";
}

void tavrel_storage_iab_raw_s::set_channel_desc_text(uint16_t channel, const char* text)
{
    // Follows the same rules as the group text, on a separate list with one entry per channel.
    if (text && channel < descTexts_.size())
        descTexts_[channel] = text;
}

const char* tavrel_storage_iab_raw_s::get_channel_desc_text(uint16_t channel)
{
    // As with the group text, the caller borrows the pointer and must copy the text to keep it
    // past the next set or the close.
    return channel < descTexts_.size() ? descTexts_[channel].c_str() : "";
}

// A program beyond the table reads as 0, which cannot be told from a stored 0. Only program is
// tested, so which must be a valid slot of the entry: 0, 1 or 2.
uint8_t tavrel_storage_iab_raw_s::mode(uint16_t program, std::size_t which) const
{
    return program < programModes_.size() ? programModes_[program][which] : 0;
}

void tavrel_storage_iab_raw_s::setMode(uint16_t program, std::size_t which, uint8_t value)
{
    // A program outside the table is ignored; this does not extend the list.
    if (program < programModes_.size())
        programModes_[program][which] = value;
}

}  // namespace tavrel_storage::iab

using tavrel_storage::iab::tavrel_storage_iab_raw_s;

uint8_t tavrel_storage_iab_raw_create(tavrel_storage_sys_s* sys, const char* path,
                                      const tavrel_storage_iab_raw_desc_s* desc, tavrel_storage_iab_raw_i** out)
{
    if (!out)
        return 17;
    *out = new (std::nothrow) tavrel_storage_iab_raw_s;
    if (!*out)
        return 2;
    // *out is already set and stays set when this fails, so the caller must pass it to close or
    // abandon in either case to free the object.
    return (*out)->create(sys, path, desc);
}

uint8_t tavrel_storage_iab_raw_open(tavrel_storage_sys_s* sys, const char* path,
                                    tavrel_storage_progress_callback progress, void* user,
                                    tavrel_storage_iab_raw_i** out, const tavrel_storage_iab_raw_desc_s** outDesc)
{
    if (!out)
        return 17;
    *out = new (std::nothrow) tavrel_storage_iab_raw_s;
    if (!*out)
        return 2;
    // As with create, a failed open leaves the object in *out, and the caller still has to release
    // it.
    return (*out)->open(sys, path, progress, user, outDesc);
}

// Frees the object whatever the status says, so a failed close cannot be repeated. Pointers into
// the object, such as the descriptor from open or a channel text, end here.
uint8_t tavrel_storage_iab_raw_close(tavrel_storage_iab_raw_i* raw)
{
    if (!raw)
        return 0;
    const uint8_t status = raw->close();
    delete raw;
    return status;
}

// Frees the object like close does, but a track being written loses its working file and the final
// name stays untouched.
uint8_t tavrel_storage_iab_raw_abandon(tavrel_storage_iab_raw_i* raw)
{
    if (!raw)
        return 0;
    const uint8_t status = raw->abandon();
    delete raw;
    return status;
}

// From here on the functions pass straight through to the object. raw must come from create or
// open and must not have been closed or abandoned yet.
uint32_t tavrel_storage_iab_raw_get_frame_count(tavrel_storage_iab_raw_i* raw) { return raw->get_frame_count(); }
uint8_t tavrel_storage_iab_raw_seek(tavrel_storage_iab_raw_i* raw, uint32_t frame) { return raw->seek(frame); }
uint8_t tavrel_storage_iab_raw_read(tavrel_storage_iab_raw_i* raw, const uint8_t** data, uint64_t* size)
{
    return raw->read(data, size);
}
uint8_t tavrel_storage_iab_raw_write(tavrel_storage_iab_raw_i* raw, const uint8_t* data, uint64_t size)
{
    return raw->write(data, size);
}
const tavrel_storage_iab_frame_shared_info* tavrel_storage_iab_raw_get_frame_shared_info(tavrel_storage_iab_raw_i* raw)
{
    return raw->get_frame_shared_info();
}
const char* tavrel_storage_iab_raw_get_file_name(tavrel_storage_iab_raw_i* raw) { return raw->get_file_name(); }
const tavrel_storage_sp_config* tavrel_storage_iab_raw_get_int_mezz_sp_config(tavrel_storage_iab_raw_i* raw)
{
    return raw->get_int_mezz_sp_config();
}
const tavrel_storage_sp_config* tavrel_storage_iab_raw_get_emission_sp_config(tavrel_storage_iab_raw_i* raw)
{
    return raw->get_emission_sp_config();
}
const tavrel_storage_sp_config* tavrel_storage_iab_raw_get_ldr_sp_config(tavrel_storage_iab_raw_i* raw)
{
    return raw->get_ldr_sp_config();
}
void tavrel_storage_iab_raw_set_ovp_metadata(tavrel_storage_iab_raw_i* raw, const tavrel_storage_ovp_metadata* ovp)
{
    raw->set_ovp_metadata(ovp);
}
const tavrel_storage_ovp_metadata* tavrel_storage_iab_raw_get_ovp_metadata(tavrel_storage_iab_raw_i* raw)
{
    return raw->get_ovp_metadata();
}
void tavrel_storage_iab_raw_set_trim_mode_record(tavrel_storage_iab_raw_i* raw, uint8_t config,
                                                 const tavrel_storage_trim_mode_record* trim)
{
    raw->set_trim_mode_record(config, trim);
}
const tavrel_storage_trim_mode_record* tavrel_storage_iab_raw_get_trim_mode_record(tavrel_storage_iab_raw_i* raw,
                                                                                   uint8_t config)
{
    return raw->get_trim_mode_record(config);
}
void tavrel_storage_iab_raw_set_channel_group_text(tavrel_storage_iab_raw_i* raw, uint16_t channel, const char* text)
{
    raw->set_channel_group_text(channel, text);
}
const char* tavrel_storage_iab_raw_get_channel_group_text(tavrel_storage_iab_raw_i* raw, uint16_t channel)
{
    return raw->get_channel_group_text(channel);
}
void tavrel_storage_iab_raw_set_channel_desc_text(tavrel_storage_iab_raw_i* raw, uint16_t channel, const char* text)
{
    raw->set_channel_desc_text(channel, text);
}
const char* tavrel_storage_iab_raw_get_channel_desc_text(tavrel_storage_iab_raw_i* raw, uint16_t channel)
{
    return raw->get_channel_desc_text(channel);
}
uint8_t tavrel_storage_iab_raw_get_head_track_mode(tavrel_storage_iab_raw_i* raw, uint16_t program)
{
    return raw->get_head_track_mode(program);
}
void tavrel_storage_iab_raw_set_head_track_mode(tavrel_storage_iab_raw_i* raw, uint16_t program, uint8_t mode)
{
    raw->set_head_track_mode(program, mode);
}
uint8_t tavrel_storage_iab_raw_get_binaural_render_mode(tavrel_storage_iab_raw_i* raw, uint16_t program)
{
    return raw->get_binaural_render_mode(program);
}
void tavrel_storage_iab_raw_set_binaural_render_mode(tavrel_storage_iab_raw_i* raw, uint16_t program, uint8_t mode)
{
    raw->set_binaural_render_mode(program, mode);
}
uint8_t tavrel_storage_iab_raw_get_trim_bypass(tavrel_storage_iab_raw_i* raw, uint16_t program)
{
    return raw->get_trim_bypass(program);
}
void tavrel_storage_iab_raw_set_trim_bypass(tavrel_storage_iab_raw_i* raw, uint16_t program, uint8_t flag)
{
    // Any nonzero flag becomes 1, so 255 is stored as 1. The head track and binaural render modes
    // above are passed on as they are.
    raw->set_trim_bypass(program, flag != 0 ? 1 : 0);
}

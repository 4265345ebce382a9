/*
 * Builds the lookup state that OvmdYamlCodec works from and supplies its small number and error
 * text helpers. Both constructors end in initTables, which copies three key lists into the codec's
 * sets and fills the tables that pair record codes with their YAML words, the trim names and the
 * number ranges. The encoding methods are const and only read this state: a section's key set
 * decides whether a field is written, and a table supplies its word. The static list functions
 * give callers ready-made selections, either everything or just the user-modifiable part, to pass
 * to the second constructor. The conversions avoid the process locale, so the same record gives
 * the same text everywhere.
 */
#include "ovmd/OvmdYamlCodec.h"

#include <charconv>
#include <limits>
#include <system_error>

#include <boost/exception/get_error_info.hpp>

#include "ovmd/OvmdKeys.h"
#include "rules/DecimalText.h"
#include "rules/TrimRules.h"

namespace tavrel_storage {

namespace {

namespace k = ovmd_key;

// Fixed key lists, filled at load time and copied into each codec's sets.
const char* const kFullOvplus[] = {
    k::program_id,  k::lfeon,       k::bsmod,         k::acmod,       k::cmixlev,       k::surmixlev, k::dsurmod,
    k::langcod,     k::copyrightb,  k::origbs,        k::dialnorm,    k::mixlevel,      k::roomtyp,   k::lorocmixlev,
    k::lorosurmixlev, k::dmixmod,   k::ltrtcmixlev,   k::ltrtsurmixlev, k::dsurexmod,   k::dheadphonmod,
    k::adconvtyp,   k::compr1,      k::dynrng1,       k::stream_type, k::datarate,
};
// Membership is all that counts here, since the order of the text comes from the calls in
// encodeTavrel. The last four keys are not top-level fields: they are the parts inside each of the
// three sp config maps, and they must be listed too or those maps come out empty.
const char* const kFullTavrel[] = {
    k::is_tavrel,
    k::content_creation_tool,
    k::content_creation_tool_version,
    k::monitor_renderer,
    k::monitor_renderer_version,
    k::source_master_file_type,
    k::source_master_file_version,
    k::content_type,
    k::frames_per_second,
    k::first_action_frame_hours,
    k::first_action_frame_minutes,
    k::first_action_frame_seconds_fract,
    k::is_spatially_processed,
    k::is_position_smoothed,
    k::dialog_normalization,
    k::room_width,
    k::room_length,
    k::room_height,
    k::monitored_sp_mode_applied,
    k::monitored_sp_bed_configuration,
    k::monitored_sp_elements,
    k::downmix_type_5to2,
    k::phaseshift_90deg_5to2,
    k::downmix_type_7to5,
    k::bed_distribution,
    k::warp_mode,
    k::int_mezz_sp_config,
    k::emission_sp_config,
    k::ldr_sp_config,
    k::sp_mode,
    k::sp_content_bucketing_mode,
    k::sp_elements,
    k::sp_output_bed_config,
};
// Holds keys of several nesting levels in one flat list. A nested key has an effect only when its
// parents are listed as well: center_trim, for instance, needs trim_metadata and trim_config_data,
// because encodeSupplemental tests the outer keys before it reaches the inner ones.
const char* const kFullSupplemental[] = {
    k::object_count,
    k::trim_metadata,
    k::trim_config_data,
    k::trim_bypass_data,
    k::headphone_metadata,
    k::center_trim,
    k::surround_trim,
    k::height_trim,
    k::front_back_balance_overhead_floor,
    k::front_back_balance_listener,
    k::trim_bypass,
    k::head_track_mode,
    k::binaural_render_mode,
    k::NoSurroundsNoHeights,
    k::SomeSurroundsNoHeights,
    k::ManySurroundsNoHeights,
    k::NoSurroundsSomeHeights,
    k::SomeSurroundsSomeHeights,
    k::ManySurroundsSomeHeights,
    k::NoSurroundsManyHeights,
    k::SomeSurroundsManyHeights,
    k::ManySurroundsManyHeights,
};
// A codec built from this list writes just these seven fields of the section, yet encodeOvplus
// still looks up the names of the others, so a bad code in an unlisted field fails the encode as
// well.
const char* const kUserOvplus[] = {
    k::lorocmixlev, k::lorosurmixlev, k::ltrtcmixlev, k::ltrtsurmixlev, k::dsurexmod, k::compr1, k::dynrng1,
};
const char* const kUserTavrel[] = {k::downmix_type_5to2, k::downmix_type_7to5};
// The empty key keeps the whole supplemental section out of the text.
const char* const kUserSupplemental[] = {k::empty};

// Taking the array by reference keeps its length N in the type, so begin and end work and a list
// can grow without a separate count. A plain pointer would lose the length.
template <size_t N>
std::vector<std::string> toList(const char* const (&keys)[N])
{
    // Each pointer is turned into a std::string of its own, so no entry may be null.
    return std::vector<std::string>(std::begin(keys), std::end(keys));
}

}  // namespace

// The message is attached to the exception with operator<< at the throw site, as floatText does.
// The returned pointer refers to text held by the exception and is valid only as long as that
// exception lives.
const char* OvmdYamlCodec::InvalidValueException::what() const noexcept
{
    const std::string* message = boost::get_error_info<tag_ErrorMessage>(*this);
    // get_error_info gives null when nothing was attached, so the fixed text keeps what() from
    // ever returning null.
    return message ? message->c_str() : "Invalid OVMD value";
}

// Works as the what() above, but with its own fallback text, so an exception without a message
// still tells a document problem from a value problem.
const char* OvmdYamlCodec::InvalidYamlException::what() const noexcept
{
    const std::string* message = boost::get_error_info<tag_ErrorMessage>(*this);
    return message ? message->c_str() : "Invalid OVMD YAML";
}

// These six functions build a new vector on each call, so a caller may add or remove keys before
// passing the result to the constructor without changing the fixed lists.
std::vector<std::string> OvmdYamlCodec::fullOvplusKeys() { return toList(kFullOvplus); }
std::vector<std::string> OvmdYamlCodec::fullTavrelKeys() { return toList(kFullTavrel); }
std::vector<std::string> OvmdYamlCodec::fullSupplementalKeys() { return toList(kFullSupplemental); }
std::vector<std::string> OvmdYamlCodec::userModifiableOvplusKeys() { return toList(kUserOvplus); }
std::vector<std::string> OvmdYamlCodec::userModifiableTavrelKeys() { return toList(kUserTavrel); }
// Returns the single key k::empty, which is a switch and not a field: encode tests for it and then
// leaves out the supplemental section, even when a supplemental record is passed in.
std::vector<std::string> OvmdYamlCodec::userModifiableSupplementalKeys() { return toList(kUserSupplemental); }

// Selects every listed key, so what is left out of the text then depends on the record alone, such
// as a null record or an unset audprodie.
OvmdYamlCodec::OvmdYamlCodec()
{
    initTables(fullOvplusKeys(), fullTavrelKeys(), fullSupplementalKeys());
}

// The lists are taken as they are, with no check against the known names. An unknown key is never
// asked for by the encoder and so has no effect there, while a missing key silently drops its
// field.
OvmdYamlCodec::OvmdYamlCodec(const std::vector<std::string>& ovplusKeys, const std::vector<std::string>& tavrelKeys,
                             const std::vector<std::string>& supplementalKeys)
{
    initTables(ovplusKeys, tavrelKeys, supplementalKeys);
}

OvmdYamlCodec::~OvmdYamlCodec() = default;

// Must run once per object, from a constructor: trimConfigNames_ is appended to and the key sets
// are inserted into, so a second run would add to the old content instead of replacing it.
void OvmdYamlCodec::initTables(const std::vector<std::string>& ovplusKeys, const std::vector<std::string>& tavrelKeys,
                               const std::vector<std::string>& supplementalKeys)
{
    ovplusKeys_.insert(ovplusKeys.begin(), ovplusKeys.end());
    tavrelKeys_.insert(tavrelKeys.begin(), tavrelKeys.end());
    supplementalKeys_.insert(supplementalKeys.begin(), supplementalKeys.end());
    sectionNames_ = {k::ovplus, k::tavrel, k::tavrel_supplemental};
    // The same four keys that encodeSpConfig writes inside an sp config map.
    spKeys_ = {k::sp_mode, k::sp_content_bucketing_mode, k::sp_elements, k::sp_output_bed_config};

    // From here on each table pairs an enumerator with its word in the text. The words are part of
    // the file format, so changing one changes what is written and breaks matching with documents
    // that hold the old word.
    bsmod_ = {{OVP_BSMOD_COMPLETE_MAIN, "complete_main"},
              {OVP_BSMOD_MUSIC_AND_EFFECTS, "music_and_effects"},
              {OVP_BSMOD_VISUALLY_IMPAIRED, "visually_impaired"},
              {OVP_BSMOD_HEARING_IMPAIRED, "hearing_impaired"},
              {OVP_BSMOD_DIALOGUE, "dialogue"},
              {OVP_BSMOD_COMMENTARY, "commentary"},
              {OVP_BSMOD_EMERGENCY, "emergency"},
              {OVP_BSMOD_VOICE_OVER_OR_KARAOKE, "voice_over_or_karaoke"}};
    acmod_ = {{OVP_ACMOD_1_0, "1/0"}, {OVP_ACMOD_2_0, "2/0"}, {OVP_ACMOD_3_0, "3/0"}, {OVP_ACMOD_2_1, "2/1"},
              {OVP_ACMOD_3_1, "3/1"}, {OVP_ACMOD_2_2, "2/2"}, {OVP_ACMOD_3_2, "3/2"}};
    // Words are unique only within one table. "-3dB" also stands in surmixlev_ and mixlev_, each
    // time for a different enumeration, so a field has to be looked up in the table of its own
    // type.
    cmixlev_ = {{OVP_CMIXLEV_M3DB, "-3dB"}, {OVP_CMIXLEV_M4_5DB, "-4.5dB"}, {OVP_CMIXLEV_M6DB, "-6dB"}};
    surmixlev_ = {{OVP_SURMIXLEV_M3DB, "-3dB"}, {OVP_SURMIXLEV_M6DB, "-6dB"}, {OVP_SURMIXLEV_0DB, "0dB"}};
    dsurmod_ = {{OVP_DSURMOD_NOT_INDICATED, k::not_indicated},
                {OVP_DSURMOD_NOT_SURROUND_ENCODED, "not_surround_encoded"},
                {OVP_DSURMOD_SURROUND_ENCODED, "surround_encoded"}};
    dsurexmod_ = {{OVP_DSUREXMOD_NOT_INDICATED, k::not_indicated},
                  {OVP_DSUREXMOD_NOT_EX_ENCODED, "not_ex_encoded"},
                  {OVP_DSUREXMOD_EX_ENCODED, "ex_encoded"}};
    roomtyp_ = {{OVP_ROOMTYP_NOT_INDICATED, k::not_indicated},
                {OVP_ROOMTYP_LARGE_ROOM, "large_room"},
                {OVP_ROOMTYP_SMALL_ROOM, "small_room"}};
    // Shared by four fields: lorocmixlev, lorosurmixlev, ltrtcmixlev and ltrtsurmixlev. A change
    // here affects all of them.
    mixlev_ = {{OVP_MIXLEV_P3DB, "3dB"},    {OVP_MIXLEV_P1_5DB, "1.5dB"},  {OVP_MIXLEV_0DB, "0dB"},
               {OVP_MIXLEV_M1_5DB, "-1.5dB"}, {OVP_MIXLEV_M3DB, "-3dB"},   {OVP_MIXLEV_M4_5DB, "-4.5dB"},
               {OVP_MIXLEV_M6DB, "-6dB"},   {OVP_MIXLEV_MINF, "-infdB"}};
    dmixmod_ = {{OVP_DMIXMOD_NOT_INDICATED, k::not_indicated},
                {OVP_DMIXMOD_SURREX, "surrex"},
                {OVP_DMIXMOD_STEREO, "stereo"},
                {OVP_DMIXMOD_SURREX_II, "surrex_ii"}};
    dheadphonmod_ = {{OVP_DHEADPHONMOD_NOT_INDICATED, k::not_indicated},
                     {OVP_DHEADPHONMOD_NOT_HEADPHONE_ENCODED, "not_headphone_encoded"},
                     {OVP_DHEADPHONMOD_HEADPHONE_ENCODED, "headphone_encoded"}};
    adconvtyp_ = {{OVP_ADCONVTYP_STANDARD, "standard"}, {OVP_ADCONVTYP_HDCD, "hdcd"}};
    // Serves both compr1 and dynrng1, which use the same set of profiles.
    compr_ = {{OVP_COMPR_NONE, "none"},
              {OVP_COMPR_FILM_STANDARD, "film_standard"},
              {OVP_COMPR_FILM_LIGHT, "film_light"},
              {OVP_COMPR_MUSIC_STANDARD, "music_standard"},
              {OVP_COMPR_MUSIC_LIGHT, "music_light"},
              {OVP_COMPR_SPEECH, "speech"}};
    streamType_ = {{OVP_STREAM_TYPE_INDEPENDENT, "independent"},
                   {OVP_STREAM_TYPE_DEPENDENT, "dependent"},
                   {OVP_STREAM_TYPE_INDEPENDENT_OV, "independent_ov"}};
    renderer_ = {{TAVREL_OVMD_RENDERER_NOT_INDICATED, k::not_indicated},
                 {TAVREL_OVMD_RENDERER_CINEMA_KBX, "cinema_kbx"},
                 {TAVREL_OVMD_RENDERER_HT_KBX, "ht_kbx"},
                 {TAVREL_OVMD_RENDERER_VR_LOOM, "vr_loom"}};
    masterFile_ = {{TAVREL_OVMD_MASTER_FILE_NOT_INDICATED, k::not_indicated},
                   {TAVREL_OVMD_MASTER_FILE_RPL, "rpl"},
                   {TAVREL_OVMD_MASTER_FILE_OTMF, "otmf"},
                   {TAVREL_OVMD_MASTER_FILE_LX3, "lx3"},
                   {TAVREL_OVMD_MASTER_FILE_STITCHED, "stitched"}};
    contentType_ = {{TAVREL_OVMD_CONTENT_TYPE_NOT_INDICATED, k::not_indicated},
                    {TAVREL_OVMD_CONTENT_TYPE_CINEMA, "cinema"},
                    {TAVREL_OVMD_CONTENT_TYPE_HOME, "home"}};
    framesPerSecond_ = {{TAVREL_OVMD_FPS_NOT_INDICATED, k::not_indicated},
                        {TAVREL_OVMD_FPS_24_PULL_DOWN, "24_pull_down"},
                        {TAVREL_OVMD_FPS_24, "24"},
                        {TAVREL_OVMD_FPS_25, "25"},
                        {TAVREL_OVMD_FPS_30_PULL_DOWN_DF, "30_pull_down_df"},
                        {TAVREL_OVMD_FPS_30_PULL_DOWN, "30_pull_down"},
                        {TAVREL_OVMD_FPS_30, "30"}};
    // Three states, so "true" and "false" are table words here and not YAML booleans made by
    // emitBoolIfAllowed. The third state could not be expressed as a bool.
    positionSmoothed_ = {{TAVREL_OVMD_POSITION_SMOOTHED_TRUE, "true"},
                         {TAVREL_OVMD_POSITION_SMOOTHED_FALSE, "false"},
                         {TAVREL_OVMD_POSITION_SMOOTHED_NOT_INDICATED, k::not_indicated}};
    // Used for monitored_sp_mode_applied as well as for sp_mode inside each of the three sp
    // configs.
    spMode_ = {{TAVREL_OVMD_SP_MODE_CHANNEL_OPTIMIZED, "channel_optimized"},
               {TAVREL_OVMD_SP_MODE_FREE_RANGE, "free_range"},
               {TAVREL_OVMD_SP_MODE_NOT_SPATIALLY_PROCESSED, "not_spatially_processed"},
               {TAVREL_OVMD_SP_MODE_NOT_INDICATED, k::not_indicated}};
    downmix5to2_ = {{TAVREL_OVMD_DOWNMIX_5TO2_NOT_INDICATED, k::not_indicated},
                    {TAVREL_OVMD_DOWNMIX_5TO2_LO_RO, "lo_ro"},
                    {TAVREL_OVMD_DOWNMIX_5TO2_LT_RT_SX, "lt_rt_sx"},
                    {TAVREL_OVMD_DOWNMIX_5TO2_LT_RT_SX2, "lt_rt_sx2"},
                    {TAVREL_OVMD_DOWNMIX_5TO2_DIRECT_STEREO, "direct_stereo"}};
    bucketing_ = {{TAVREL_OVMD_CONTENT_BUCKETING_DISABLED, "disabled"},
                  {TAVREL_OVMD_CONTENT_BUCKETING_SEPARATED, "separated"}};
    phaseshift_ = {{TAVREL_OVMD_PHASESHIFT_DISABLED, "disabled"},
                   {TAVREL_OVMD_PHASESHIFT_ENABLED, "enabled"},
                   {TAVREL_OVMD_PHASESHIFT_NOT_INDICATED, k::not_indicated}};
    downmix7to5_ = {{TAVREL_OVMD_DOWNMIX_7TO5_NOT_INDICATED, k::not_indicated},
                    {TAVREL_OVMD_DOWNMIX_7TO5_LO_RO, "lo_ro"},
                    {TAVREL_OVMD_DOWNMIX_7TO5_LT_RT, "lt_rt"},
                    {TAVREL_OVMD_DOWNMIX_7TO5_DIRECT_5_1, "direct_5_1"}};
    warpMode_ = {{TAVREL_OVMD_WARP_MODE_NORMAL, "normal"},
                 {TAVREL_OVMD_WARP_MODE_WARPING, "warping"},
                 {TAVREL_OVMD_WARP_MODE_DOWNMIX_SX2X, "downmix_sx2x"},
                 {TAVREL_OVMD_WARP_MODE_DOWNMIX_LORO, "downmix_loro"},
                 {TAVREL_OVMD_WARP_MODE_NOT_INDICATED, k::not_indicated}};
    // Each entry stands for one bit of a mask, not for a whole mask. encodeBedConfig splits the
    // mask and looks up bits 0 to 16 one at a time, which matches the seventeen entries here.
    bedChannel_ = {{TAVREL_OVMD_BED_L, "L"},       {TAVREL_OVMD_BED_R, "R"},     {TAVREL_OVMD_BED_C, "C"},
                   {TAVREL_OVMD_BED_LFE, "LFE"},   {TAVREL_OVMD_BED_LS, "Ls"},   {TAVREL_OVMD_BED_RS, "Rs"},
                   {TAVREL_OVMD_BED_LRS, "Lrs"},   {TAVREL_OVMD_BED_RRS, "Rrs"}, {TAVREL_OVMD_BED_LFH, "Lfh"},
                   {TAVREL_OVMD_BED_RFH, "Rfh"},   {TAVREL_OVMD_BED_LTM, "Ltm"}, {TAVREL_OVMD_BED_RTM, "Rtm"},
                   {TAVREL_OVMD_BED_LRH, "Lrh"},   {TAVREL_OVMD_BED_RRH, "Rrh"}, {TAVREL_OVMD_BED_LW, "Lw"},
                   {TAVREL_OVMD_BED_RW, "Rw"},     {TAVREL_OVMD_BED_LFE2, "LFE2"}};
    bedDistribution_ = {{TAVREL_OVMD_BED_DISTRIBUTION_DISABLED, "disabled"},
                        {TAVREL_OVMD_BED_DISTRIBUTION_ENABLED, "enabled"},
                        {TAVREL_OVMD_BED_DISTRIBUTION_NOT_INDICATED, k::not_indicated}};
    trimBypass_ = {{TAVREL_OVMD_TRIM_BYPASS_FALSE, "false"},
                   {TAVREL_OVMD_TRIM_BYPASS_TRUE, "true"},
                   {TAVREL_OVMD_TRIM_BYPASS_NOT_INDICATED, k::not_indicated}};
    // These two words contain a space where the other tables use underscores. Keep it, as the word
    // is written exactly as it stands here.
    headTrackMode_ = {{TAVREL_OVMD_HEAD_TRACK_HEAD_RELATIVE, "head relative"},
                      {TAVREL_OVMD_HEAD_TRACK_SCENE_RELATIVE, "scene relative"},
                      {TAVREL_OVMD_HEAD_TRACK_NOT_INDICATED, k::not_indicated}};
    binauralRenderMode_ = {{TAVREL_OVMD_BINAURAL_OFF, "off"},
                           {TAVREL_OVMD_BINAURAL_NEAR, "near"},
                           {TAVREL_OVMD_BINAURAL_FAR, "far"},
                           {TAVREL_OVMD_BINAURAL_MIDDLE, "middle"},
                           {TAVREL_OVMD_BINAURAL_NOT_INDICATED, k::not_indicated}};

    // Names of the trim configurations 0 to 8, listed in the order of the record's entries.
    const char* const configurationNames[] = {
        k::NoSurroundsNoHeights,   k::NoSurroundsSomeHeights,   k::NoSurroundsManyHeights,
        k::SomeSurroundsNoHeights, k::SomeSurroundsSomeHeights, k::SomeSurroundsManyHeights,
        k::ManySurroundsNoHeights, k::ManySurroundsSomeHeights, k::ManySurroundsManyHeights};
    // Reorders the names so that trimConfigNames_[i] belongs to trim_config_data[i]. The array
    // above is indexed by configuration number, surround step times 3 plus height step, so a
    // mapped value of 5 (1 * 3 + 2) picks SomeSurroundsManyHeights. The mapping must stay within 0
    // to 8, or the array is read out of bounds.
    for (std::size_t entry = 0; entry < TAVREL_OVMD_TRIM_CONFIG_COUNT; ++entry)
        trimConfigNames_.push_back(configurationNames[tavrel_storage::trim_config_of_entry(entry)]);

    // Inclusive ranges of the values as the text holds them (magnitudes negated).
    ranges_ = {{k::program_id, {0, 255}},
               {k::dialnorm, {-31, 0}},
               {k::dialog_normalization, {-63, 0}},
               {k::mixlevel, {0, 31}},
               {k::datarate, {0, 4294967295LL}},
               {k::first_action_frame_hours, {-1, 23}},
               {k::first_action_frame_minutes, {0, 59}},
               {k::first_action_frame_seconds_fract, {0, 5999999}},
               {k::sp_elements, {0, 255}},
               {k::monitored_sp_elements, {0, 255}}};
}

// Accepts any boost::exception, not just the two types of this class, because it reads only the
// attached message.
std::string OvmdYamlCodec::describeException(const boost::exception& e)
{
    const std::string* message = boost::get_error_info<tag_ErrorMessage>(e);
    // With no message attached the result is empty, without the "Error:" frame, so a caller can
    // test for emptiness.
    if (!message)
        return std::string();
    // A message of bad key becomes Error: 'bad key' followed by one space, which lets further text
    // be appended directly.
    return "Error: '" + *message + "' ";
}

namespace {

// One body for the three integer overloads of toText. to_chars ignores the locale, so no digit
// grouping can slip into the YAML.
template <class T>
std::string integerText(T v)
{
    // The longest case is the smallest int64_t with 19 digits and a sign, 20 characters, so
    // to_chars cannot run out of room and its error code needs no test.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, v);
    // to_chars writes no terminating zero, so the end has to come from result.ptr.
    return std::string(text, result.ptr);
}

}  // namespace

std::string OvmdYamlCodec::toText(int32_t v) { return integerText(v); }
std::string OvmdYamlCodec::toText(uint32_t v) { return integerText(v); }
std::string OvmdYamlCodec::toText(int64_t v) { return integerText(v); }

std::string OvmdYamlCodec::toText(float v)
{
    // Like "%.9g" in the C locale, whatever the process's locale.
    char text[48];
    // Nine significant digits are enough to tell any two floats apart, and widening to double is
    // exact. The price is visible rounding: 0.1f gives 0.100000001. The encoder therefore writes
    // its fields through floatText and uses this form only in its error message.
    const auto result = std::to_chars(text, text + sizeof text, static_cast<double>(v), std::chars_format::general, 9);
    return std::string(text, result.ptr);
}

// Reports failure by returning false and does not throw. On failure out keeps its former value, so
// a caller may preset a default.
bool OvmdYamlCodec::textToInt32(const std::string& text, int32_t& out)
{
    int64_t value = 0;
    if (read_whole_integer(text.data(), text.data() + text.size(), std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), value) != IntegerFault::None)
        return false;
    // The value is read as 64 bits with the int32_t limits passed as bounds, which is what makes
    // this narrowing cast lossless.
    out = static_cast<int32_t>(value);
    return true;
}

}  // namespace tavrel_storage

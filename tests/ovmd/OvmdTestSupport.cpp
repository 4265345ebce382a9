/*
 * Support code for the OVMD tests: it finds the first field in which two blocks differ, builds a
 * codec limited to the user-modifiable keys, and asks Python whether it can read given YAML texts.
 * The comparison walks the program, codec and supplemental records in turn and returns at the
 * first mismatch, so its result names one field with both values, or is empty when the blocks
 * agree. The Python check tells a missing tool apart from a refused text, which lets a caller skip
 * instead of fail.
 */
#include "OvmdTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace ovmd_test {

namespace {

// Writes to out only when the values differ. Callers return right after a true result, so out
// never collects more than one mismatch. Both arguments must have the same type, since T is
// deduced from each.
template <class T>
bool differs(std::ostringstream& out, const char* name, const T& a, const T& b)
{
    if (a == b)
        return false;
    out << name << ": " << a << " != " << b;
    return true;
}

bool floatDiffers(std::ostringstream& out, const char* name, float a, float b)
{
    // Bitwise: -0.0 and 0.0 or two NaNs must not pass for each other.
    if (std::memcmp(&a, &b, sizeof a) == 0)
        return false;
    // A pair that differs only in the sign of zero prints as 0 != -0, and two NaNs with different
    // bits may print the same text on both sides.
    out << name << ": " << a << " != " << b;
    return true;
}

}  // namespace

// Expects out, a and b in scope and returns from the enclosing function, so it fits only a
// function whose result can be built from a string. The field may be a path such as room_width.m,
// which is then printed as written.
#define OVMD_CMP(field)                        \
    if (differs(out, #field, a.field, b.field)) \
        return out.str();
// The same for a field of an array element, named like trim_config_data[4].default_trims. The
// temporary string lives until the condition has been evaluated, so its c_str stays valid during
// the call.
#define OVMD_CMP_AT(array, field, i)                                                      \
    if (differs(out, (std::string(#array) + "[" + std::to_string(i) + "]." #field).c_str(), \
                a.array[i].field, b.array[i].field))                                      \
        return out.str();

// The parameters are x and y because each block below binds its own a and b to one record, the
// names the macros use.
std::string firstDifference(const OvmdMetadata& x, const OvmdMetadata& y)
{
    std::ostringstream out;
    {
        const tavrel_ovmd& a = x.tavrel_ovmd;
        const tavrel_ovmd& b = y.tavrel_ovmd;
        OVMD_CMP(is_tavrel);
        // strncmp stops at the first terminator, so bytes left behind it do not count as a
        // difference.
        if (std::strncmp(a.content_creation_tool, b.content_creation_tool, sizeof a.content_creation_tool) != 0)
            return "content_creation_tool: '" + std::string(a.content_creation_tool) + "' != '" +
                   std::string(b.content_creation_tool) + "'";
        OVMD_CMP(content_creation_tool_version.major);
        OVMD_CMP(content_creation_tool_version.minor);
        OVMD_CMP(content_creation_tool_version.micro);
        OVMD_CMP(monitor_renderer);
        OVMD_CMP(monitor_renderer_version.major);
        OVMD_CMP(monitor_renderer_version.minor);
        OVMD_CMP(monitor_renderer_version.micro);
        OVMD_CMP(source_master_file_type);
        OVMD_CMP(source_master_file_version.major);
        OVMD_CMP(source_master_file_version.minor);
        OVMD_CMP(source_master_file_version.micro);
        OVMD_CMP(content_type);
        OVMD_CMP(frames_per_second);
        OVMD_CMP(is_spatially_processed);
        OVMD_CMP(first_action_frame_hours);
        OVMD_CMP(first_action_frame_minutes);
        OVMD_CMP(first_action_frame_seconds_fract);
        OVMD_CMP(is_position_smoothed);
        OVMD_CMP(dialog_normalization);
        OVMD_CMP(room_width.m);
        OVMD_CMP(room_width.cm);
        OVMD_CMP(room_length.m);
        OVMD_CMP(room_length.cm);
        OVMD_CMP(room_height.m);
        OVMD_CMP(room_height.cm);
        OVMD_CMP(monitored_sp_mode_applied);
        OVMD_CMP(monitored_sp_bed_configuration);
        OVMD_CMP(monitored_sp_elements);
        OVMD_CMP(downmix_type_5to2);
        OVMD_CMP(phaseshift_90deg_5to2);
        OVMD_CMP(downmix_type_7to5);
        OVMD_CMP(bed_distribution);
        OVMD_CMP(warp_mode);
        // Pointers to members let one loop body pick the same configuration out of both blocks.
        for (const auto member : {&tavrel_ovmd::int_mezz_sp_config, &tavrel_ovmd::emission_sp_config,
                                  &tavrel_ovmd::ldr_sp_config}) {
            const tavrel_ovmd_sp_config& p = a.*member;
            const tavrel_ovmd_sp_config& q = b.*member;
            if (differs(out, "sp_mode", p.sp_mode, q.sp_mode) ||
                differs(out, "sp_content_bucketing_mode", p.sp_content_bucketing_mode, q.sp_content_bucketing_mode) ||
                differs(out, "sp_elements", p.sp_elements, q.sp_elements) ||
                differs(out, "sp_output_bed_config", p.sp_output_bed_config, q.sp_output_bed_config))
                return out.str();
        }
    }
    {
        const ovp_metadata& a = x.ovp_metadata;
        const ovp_metadata& b = y.ovp_metadata;
        OVMD_CMP(program_id);
        OVMD_CMP(lfeon);
        OVMD_CMP(bsmod);
        OVMD_CMP(acmod);
        OVMD_CMP(cmixlev);
        OVMD_CMP(surmixlev);
        OVMD_CMP(dsurmod);
        OVMD_CMP(langcod_present);
        OVMD_CMP(copyrightb);
        OVMD_CMP(origbs);
        OVMD_CMP(dialnorm);
        OVMD_CMP(langcod);
        OVMD_CMP(audprodie);
        OVMD_CMP(mixlevel);
        OVMD_CMP(roomtyp);
        OVMD_CMP(lorocmixlev);
        OVMD_CMP(lorosurmixlev);
        OVMD_CMP(dmixmod);
        OVMD_CMP(ltrtcmixlev);
        OVMD_CMP(ltrtsurmixlev);
        OVMD_CMP(dsurexmod);
        OVMD_CMP(dheadphonmod);
        OVMD_CMP(adconvtyp);
        OVMD_CMP(compr1);
        OVMD_CMP(dynrng1);
        OVMD_CMP(stream_type);
        OVMD_CMP(datarate);
    }
    {
        const tavrel_sup_ovmd& a = x.tavrel_sup_ovmd;
        const tavrel_sup_ovmd& b = y.tavrel_sup_ovmd;
        OVMD_CMP(object_count);
        for (size_t i = 0; i < TAVREL_OVMD_TRIM_CONFIG_COUNT; ++i) {
            OVMD_CMP_AT(trim_config_data, default_trims, i);
            OVMD_CMP_AT(trim_config_data, fbb_overhead_floor_sign, i);
            OVMD_CMP_AT(trim_config_data, fbb_overhead_floor_level, i);
            OVMD_CMP_AT(trim_config_data, fbb_listener_sign, i);
            OVMD_CMP_AT(trim_config_data, fbb_listener_level, i);
            // Prefix for the three float fields, which need the bitwise comparison and so cannot
            // go through the macro.
            const std::string at = "trim_config_data[" + std::to_string(i) + "].";
            // The chain stops at the first true result, so only one trim value is written to out.
            if (floatDiffers(out, (at + "center_trim").c_str(), a.trim_config_data[i].center_trim,
                             b.trim_config_data[i].center_trim) ||
                floatDiffers(out, (at + "surround_trim").c_str(), a.trim_config_data[i].surround_trim,
                             b.trim_config_data[i].surround_trim) ||
                floatDiffers(out, (at + "height_trim").c_str(), a.trim_config_data[i].height_trim,
                             b.trim_config_data[i].height_trim))
                return out.str();
        }
        // Compares every entry, not just those below object_count, so a codec that writes past the
        // count is noticed.
        for (size_t i = 0; i < TAVREL_OVMD_MAX_OBJECTS; ++i) {
            if (differs(out, ("trim_bypass[" + std::to_string(i) + "]").c_str(), a.trim_bypass[i], b.trim_bypass[i]))
                return out.str();
            OVMD_CMP_AT(headphone_metadata, head_track_mode, i);
            OVMD_CMP_AT(headphone_metadata, binaural_render_mode, i);
        }
    }
    return std::string();
}

tavrel_storage::OvmdYamlCodec restrictedCodec()
{
    using tavrel_storage::OvmdYamlCodec;
    // The key lists come from the codec itself, so the tests follow its own idea of what a user
    // may change. The order is ovplus, tavrel, supplemental.
    return OvmdYamlCodec(OvmdYamlCodec::userModifiableOvplusKeys(), OvmdYamlCodec::userModifiableTavrelKeys(),
                         OvmdYamlCodec::userModifiableSupplementalKeys());
}

PythonYaml pythonYamlLoad(const std::vector<std::string>& documents)
{
    // mkstemp replaces the six X in place with a unique name, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/ovmd_test_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return PythonYaml::Unavailable;
    // Only the name is needed from here on; the stream below opens the file again by path.
    close(fd);
    {
        // The inner scope closes the stream, which flushes it, before Python opens the file.
        std::ofstream file(path, std::ios::binary);
        // The --- line starts a new YAML document, so the texts stay separate and equal top-level
        // keys do not meet in one map.
        for (const std::string& document : documents)
            file << "---\n" << document << "\n";
    }
    // Exit 77: the yaml module is missing; 127: python3 is missing.
    const std::string command = std::string("python3 -c '") +
                                "import sys\n"
                                "try:\n"
                                "    import yaml\n"
                                "except ImportError:\n"
                                "    sys.exit(77)\n"
                                "list(yaml.safe_load_all(open(sys.argv[1])))' " +
                                path + " >/dev/null 2>&1";
    // safe_load_all yields its documents lazily; the list() around it in the script is what makes
    // Python parse them all.
    const int status = std::system(command.c_str());
    // Removed before the status is examined, so none of the returns below leaves the file behind.
    std::remove(path);
    // -1 means that no child could be started, and a child ended by a signal has no exit code.
    // Neither says anything about the text, so both count as Unavailable.
    if (status == -1 || !WIFEXITED(status))
        return PythonYaml::Unavailable;
    const int code = WEXITSTATUS(status);
    if (code == 0)
        return PythonYaml::Loaded;
    // A YAML error is an uncaught Python exception and ends with exit code 1, which lands in
    // Refused.
    return code == 77 || code == 127 ? PythonYaml::Unavailable : PythonYaml::Refused;
}

}  // namespace ovmd_test

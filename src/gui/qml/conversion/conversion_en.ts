<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Orvane::Vantor::Ui::OutputGateway</name>
    <message>
        <source>info:conversion_canceled</source>
        <translation>Conversion cancelled</translation>
    </message>
    <message>
        <source>message:conversion_canceled_kept %1</source>
        <translation>The conversion was cancelled. The file that was already there, %1, was kept as it was.</translation>
    </message>
    <message>
        <source>message:conversion_canceled_nothing %1</source>
        <translation>The conversion was cancelled. Nothing was saved: %1 was not created.</translation>
    </message>
    <message>
        <source>error:output_filename_error</source>
        <translation>Invalid file name </translation>
    </message>
    <message>
        <source>error:writing_master_error</source>
        <translation>Writing error</translation>
    </message>
    <message>
        <source>error:converting_master_error</source>
        <translation>Converting master error</translation>
    </message>
    <message>
        <source>msg:rpl_filename_error</source>
        <translation>The file name for an .rpl master must be dub_out.rpl.</translation>
    </message>
    <message>
        <source>msg:filename_starts_with_dot</source>
        <translation>File names should not start with a period (.).</translation>
    </message>
    <message>
        <source>msg:filename_with_invalid_chars</source>
        <translation>The output path contains invalid characters.</translation>
    </message>
    <message>
        <source>msg:output_path_not_writable %1</source>
        <translation>An error occurred when writing to folder %1.</translation>
    </message>
    <message>
        <source>msg:output_file_already_exists %1</source>
        <translation>There already is a file named %1.</translation>
    </message>
    <message>
        <source>message:input_master_file_not_found %1</source>
        <translation>The master conversion failed. The file %1 could not be found.</translation>
    </message>
    <message>
        <source>warning:unsupported_framerate</source>
        <translation>Unsupported frame rate</translation>
    </message>
    <message>
        <source>msg:unsupported_framerate</source>
        <translation>The frame rate has been changed since it was not supported by the selected output format.</translation>
    </message>
</context>
<context>
    <name>Orvane::Vantor::Ui::ConversionGateway</name>
    <message>
        <source>error:loading_master_error</source>
        <translation>Loading master error</translation>
    </message>
    <message>
        <source>message:loading_master_error</source>
        <translation>The master was not imported.</translation>
    </message>
    <message>
        <source>error:converting_master_error</source>
        <translation>Converting master error</translation>
    </message>
    <message>
        <source>message:converting_master_error</source>
        <translation>The master conversion failed.</translation>
    </message>
    <message>
        <source>error:invalidffoa</source>
        <translation>Conversion output error</translation>
    </message>
    <message>
        <source>message:invalidffoa %1 %2</source>
        <translation>The time entered for the FFOA must be in a range between the start time and end time. Enter a new time greater or equal to %1 and less than %2.</translation>
    </message>
    <message>
        <source>message:ffoa_past_day %1</source>
        <translation>The FFOA falls on a frame at or past 24:00:00:00 at %1. Enter an earlier time.</translation>
    </message>
    <message>
        <source>message:invalidstoredffoa %1 %2 %3 %4</source>
        <translation>The FFOA stored in the master %1, %2, does not lie between its start time and end time. Switch the FFOA off, or enter a time greater or equal to %3 and less than %4.</translation>
    </message>
    <message>
        <source>message:stored_ffoa_past_day %1 %2 %3</source>
        <translation>The FFOA stored in the master %1, %2, falls on a frame at or past 24:00:00:00 at %3. Switch the FFOA off, or enter an earlier time.</translation>
    </message>
    <message>
        <source>warning:ffoa_rounded_title</source>
        <translation>FFOA rounded</translation>
    </message>
    <message>
        <source>warning:ffoa_rounded_message</source>
        <translation>The FFOA of the master lies between two frames: the FFOA field shows it rounded to the nearest frame, %1. Left as it is, the conversion keeps the audio it marks.</translation>
    </message>
    <message>
        <source>warning:ffoa_rounded_refused_message</source>
        <translation>The FFOA of the master lies between two frames: the FFOA field shows it rounded to the nearest frame, %1, which the output cannot hold. Switch the FFOA off, or enter another time.</translation>
    </message>
    <message>
        <source>warning:ffoa_after_end_title</source>
        <translation>FFOA after the end</translation>
    </message>
    <message>
        <source>warning:ffoa_after_end_message</source>
        <translation>The FFOA of the master, %1, falls on a frame at or after the end of its audio, which the output cannot hold. Switch the FFOA off, or enter another time.</translation>
    </message>
</context>
<context>
    <name>Orvane::Vantor::Ui::DetailsGateway</name>
    <message>
        <source>field:path</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>field:type</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>field:fps</source>
        <translation>Frame rate</translation>
    </message>
    <message>
        <source>field:sample_rate</source>
        <translation>Sample rate</translation>
    </message>
    <message>
        <source>units:khz</source>
        <translation>kHz</translation>
    </message>
    <message>
        <source>field:bit_depth</source>
        <translation>Bit depth</translation>
    </message>
    <message>
        <source>field:duration</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>field:start_time</source>
        <translation>Start time</translation>
    </message>
    <message>
        <source>field:ffoa</source>
        <translation>FFOA</translation>
    </message>
    <message>
        <source>field:language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>value:undefined_language</source>
        <translation>---</translation>
    </message>
    <message>
        <source>field:channels</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>field:objects</source>
        <translation>Objects</translation>
    </message>
    <message>
        <source>field:beds</source>
        <translation>Beds</translation>
    </message>
    <message>
        <source>field:bed_config</source>
        <translation>Bed configuration</translation>
    </message>
    <message>
        <source>action:show_all_beds</source>
        <translation>Show all beds...</translation>
    </message>
    <message>
        <source>action:show_less_beds</source>
        <translation>Show less beds</translation>
    </message>
    <message>
        <source>field:created_with</source>
        <translation>Created with</translation>
    </message>
    <message>
        <source>field:clip_start</source>
        <translation>Clip start</translation>
    </message>
    <message>
        <source>field:clip_end</source>
        <translation>Clip end</translation>
    </message>
    <message>
        <source>field:clip_duration</source>
        <translation>Clip duration</translation>
    </message>
</context>
<context>
    <name>ConversionView</name>
    <message>
        <source>title:conversion_view</source>
        <translation>Conversion</translation>
    </message>
    <message>
        <source>label:loading_file %1</source>
        <translation>Loading master file &apos;%1&apos;</translation>
    </message>
</context>
<context>
    <name>ConversionEmpty</name>
    <message>
        <source>header:conversion_empty</source>
        <translation>Drop master file here or </translation>
    </message>
    <message>
        <source>header:conversion_empty_browse</source>
        <translation>browse</translation>
    </message>
</context>
<context>
    <name>ConversionOutputView</name>
    <message>
        <source>label:output</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>label:fileformat</source>
        <translation>File format</translation>
    </message>
    <message>
        <source>label:framerate</source>
        <translation>Frame rate</translation>
    </message>
    <message>
        <source>label:dialoglanguage</source>
        <translation>Primary language</translation>
    </message>
    <message>
        <source>switch:ffoa</source>
        <translation>Add FFOA</translation>
    </message>
    <message>
        <source>label:ffoa_in_source_fps</source>
        <translation>(In source FPS)</translation>
    </message>
    <message>
        <source>button:convert</source>
        <translation>Convert</translation>
    </message>
    <message>
        <source>warning:nonframebounded</source>
        <translation>Master start</translation>
    </message>
    <message>
        <source>message:masterhasnonframeboundaries %1</source>
        <translation>The output IMF IAB .mxf must start on a whole frame boundary. Currently, it does not because the input master starts on a partial frame.
Select Trim to skip %1 samples from the start of the input master, and then continue with the conversion.</translation>
    </message>
    <message>
        <source>button:trim</source>
        <translation>Trim and convert</translation>
    </message>
    <message>
        <source>button:cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>OutputTimeCodes</name>
    <message>
        <source>label:start_time</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>label:end_time</source>
        <translation>End</translation>
    </message>
    <message>
        <source>label:ffoa</source>
        <translation>FFOA</translation>
    </message>
    <message>
        <source>label:duration</source>
        <translation>Duration</translation>
    </message>
</context>
<context>
    <name>OutputProgressView</name>
    <message>
        <source>label:converting %1</source>
        <translation>Converting &apos;%1&apos;</translation>
    </message>
    <message>
        <source>button:cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>label:convert_finished %1</source>
        <translation>File exported successfully to %1</translation>
    </message>
    <message>
        <source>button:back_to_timeline</source>
        <translation>Return to timeline</translation>
    </message>
    <message>
        <source>button:ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>LoadProgressView</name>
    <message>
        <source>button:cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>SaveMasterFileDialog</name>
    <message>
        <source>title:save_converted_master</source>
        <translation>Save the converted master as</translation>
    </message>
    <message>
        <source>filter:otmf_master</source>
        <translation>OTMF master</translation>
    </message>
    <message>
        <source>filter:rpl_print_master</source>
        <translation>RPL print master</translation>
    </message>
    <message>
        <source>filter:imf_iab_track_file</source>
        <translation>IMF IAB track file</translation>
    </message>
</context>
<context>
    <name>DetailsView</name>
    <message>
        <source>header:masterfile</source>
        <translation>Master file</translation>
    </message>
    <message>
        <source>label:silence</source>
        <translation>Silence</translation>
    </message>
</context>
<context>
    <name>DetailsEmpty</name>
    <message>
        <source>info:details_empty</source>
        <translation>Select a clip or master to see its details</translation>
    </message>
</context>
<context>
    <name>OrvInputFrameRateDialog</name>
    <message>
        <source>header:rpl_loaded_set_session_framerate %1</source>
        <translation>&quot;%1&quot; does not have a defined frame rate</translation>
    </message>
    <message>
        <source>message:rpl_loaded_set_session_framerate</source>
        <translation>Select a frame rate (which will also be used to set the composition frame rate).</translation>
    </message>
    <message>
        <source>label:fps</source>
        <translation>Frame rate</translation>
    </message>
    <message>
        <source>button:accept</source>
        <translation>Accept</translation>
    </message>
    <message>
        <source>button:cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>

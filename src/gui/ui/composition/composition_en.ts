<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Orvane::Vantor::Ui::CompositionGateway</name>
    <message>
        <source>error:framerate_mismatch</source>
        <translation>Frame rate mismatch</translation>
    </message>
    <message>
        <source>msg:framerate_mismatch %1 %2</source>
        <translation>The master you are trying to import is at %1, but the masters in the master files list are at %2.</translation>
    </message>
    <message>
        <source>error:samplerate_mismatch</source>
        <translation>Sample rate mismatch</translation>
    </message>
    <message>
        <source>msg:samplerate_mismatch</source>
        <translation>The master you are trying to import has a sample rate that is different from the sample rate of the masters in the master files list.</translation>
    </message>
    <message>
        <source>error:unsupported_samplerate</source>
        <translation>Unsupported sample rate</translation>
    </message>
    <message>
        <source>msg:unsupported_samplerate</source>
        <translation>You cannot import files with a 96k sample rate.</translation>
    </message>
    <message>
        <source>error:rpl_unsupported_framerate</source>
        <translation>Frame rate not supported</translation>
    </message>
    <message>
        <source>msg:rpl_unsupported_framerate</source>
        <translation>This composition has a frame rate that is not supported by the .rpl file format (24, 25 or 30 fps).</translation>
    </message>
    <message>
        <source>error:loading_master_error</source>
        <translation>Loading master error</translation>
    </message>
    <message>
        <source>message:loading_master_error</source>
        <translation>The master was not imported.</translation>
    </message>
    <message>
        <source>error:invalidffoa</source>
        <translation>Conversion output error</translation>
    </message>
    <message>
        <source>message:invalidffoa %1 %2</source>
        <translation>The time entered for the FFOA must be in a range between the start time and end time. Enter a new time that is greater or equal to %1 and less than %2.</translation>
    </message>
    <message>
        <source>error:crossing_midnight_boundary</source>
        <translation>Conversion output error</translation>
    </message>
    <message>
        <source>message:crossing_midnight_boundary_adm</source>
        <translation>The ADM BWF file is too close to the 24 hour boundary. Adjust the output start, or shorten the duration of the timeline.</translation>
    </message>
    <message>
        <source>message:crossing_midnight_boundary_non_adm</source>
        <translation>The composition duration crosses the 24 hour boundary. Adjust the output start, or shorten the duration of the timeline.</translation>
    </message>
    <message>
        <source>error:converting_composition_error</source>
        <translation>Converting composition error</translation>
    </message>
    <message>
        <source>message:converting_composition_error</source>
        <translation>The master conversion failed.</translation>
    </message>
    <message>
        <source>error:loading_composition_error</source>
        <translation>Loading composition error</translation>
    </message>
    <message>
        <source>message:loading_composition_error</source>
        <translation>The composition did not load.</translation>
    </message>
</context>
</TS>

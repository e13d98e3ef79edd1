/*
 * Turns an audio file into one in-memory buffer of planar float, then serves it in parts. decode()
 * checks the path and the size first, opens the container, and pushes packets through the decoder
 * and then the resampler into one growing vector per channel, which become the PCMBuffer at the
 * end. The file's byte size sets a ceiling on frames that is tested against the declared length
 * and again while decoding. Every refusal goes through fail(), which throws, and decodeAudioFile()
 * turns other standard exceptions into the same error type. An AudioFile holds the finished buffer
 * by shared pointer and keeps its own read position.
 */
#include "AudioGraph/AudioFile.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/FFmpegError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace AudioGraph {

namespace {

// Throws in every case, so callers need no return after it. Only a negative code, FFmpeg's form of
// an error, adds its text in brackets; the default 0 leaves the step alone.
[[noreturn]] void fail(const std::string &path, const std::string &step, int code = 0)
{
    std::string message = "Cannot decode audio file " + path + ": " + step;
    if (code < 0)
        message += " (" + ffmpegError(code) + ")";
    throw AudioError(message);
}

// The containers the service delivers: WAV, the MP4 family (M4A) and MP3. Any other
// demuxer is refused by name when probed, and so are those that open further files
// (concat lists, playlists): a downloaded file never reads its neighbours.
constexpr const char *kFormatWhitelist = "wav,mov,mp4,m4a,mp3";
// At the lower limit one source frame becomes about 5.5 output frames (44100 / 8000), which bounds
// how far resampling can enlarge the audio.
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;
// Decoded frames (at 44100 Hz) per byte of file beyond which a length cannot be real.
// The densest real encoding, silent 8 kHz AAC, comes to about 600.
constexpr int64_t kMaxFramesPerFileByte = 2048;

// Owns the FFmpeg objects of one decode() call, so a throw from any step releases what exists by
// then. The members start null and FFmpeg's free functions accept null, so a half-filled Decoder
// can be destroyed too.
struct Decoder {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;

    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Builds the value byte by byte, whatever the host's byte order: 44 AC 00 00 (hex) gives 44100.
// The casts come before the shifts because a top byte of 80 hex or more would overflow a signed
// int.
uint32_t littleEndian32(const unsigned char *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// A WAV file cut short decodes without complaint as the part that is left: a loop would play
// part of its block and then silence. Its data chunk says how long it should be.
void refuseCutWav(const std::string &path, int64_t fileSize)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return; // the decoder's open says why
    unsigned char header[12];
    bool cut = false;
    if (std::fread(header, 1, sizeof header, file) == sizeof header && std::memcmp(header, "RIFF", 4) == 0
        && std::memcmp(header + 8, "WAVE", 4) == 0) {
        // Offset of the next chunk header, just past the 12 bytes read. It is 64-bit, so adding a
        // 32-bit chunk length cannot overflow it.
        int64_t at = 12;
        unsigned char chunk[8];
        // The chunks before the audio are small; a header that wanders off is left to the decoder.
        for (int i = 0; i < 64 && std::fread(chunk, 1, sizeof chunk, file) == sizeof chunk; ++i) {
            const int64_t length = littleEndian32(chunk + 4);
            at += 8;
            // With a 16-byte format chunk first, the data header sits at 12 + 8 + 16 = 36 and its
            // audio starts at 44. A length of 1000 then needs a file of at least 1044 bytes.
            if (std::memcmp(chunk, "data", 4) == 0) {
                // 0 and all ones are what streaming writers leave when the length is not known.
                cut = length != 0 && length != 0xFFFFFFFF && at + length > fileSize;
                break;
            }
            // RIFF pads chunks to an even size without counting the pad byte: a length of 5 takes
            // up 6 bytes.
            at += length + (length & 1);
            // Seeking beyond the end of a file can succeed, so the offset is compared with the
            // size as well.
            if (at >= fileSize || std::fseek(file, long(at), SEEK_SET) != 0)
                break;
        }
    }
    // Closed before fail() is called, since nothing else would close it once that throws.
    std::fclose(file);
    if (cut)
        fail(path, "the file ends before its audio data does");
}

std::shared_ptr<PCMBuffer> decode(const std::string &path)
{
    // A FIFO or device would block the open or never end.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        fail(path, "open", AVERROR(errno));
    if (!S_ISREG(st.st_mode))
        fail(path, "not a regular file");
    // A file of 1000 bytes may give at most 2,048,000 frames, about 46 seconds.
    const int64_t maxFrames = static_cast<int64_t>(st.st_size) * kMaxFramesPerFileByte;

    Decoder d;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(&d.format, path.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike, before fail() can throw.
    av_dict_free(&options);
    if (rc < 0)
        fail(path, "open", rc);
    rc = avformat_find_stream_info(d.format, nullptr);
    if (rc < 0)
        fail(path, "read stream info", rc);
    const AVCodec *decoder = nullptr;
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        fail(path, "no audio stream", stream);
    const AVStream *audioStream = d.format->streams[stream];
    // An unknown duration is negative in FFmpeg and skips this test; the limit in convert() still
    // holds for such a file.
    if (audioStream->duration > 0) {
        const int64_t declared =
            av_rescale_q(audioStream->duration, audioStream->time_base, AVRational{1, int(kSampleRate)});
        if (declared < 0 || declared > maxFrames)
            fail(path, "the declared length does not fit the file's size");
    }
    refuseCutWav(path, static_cast<int64_t>(st.st_size));
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec)
        fail(path, "allocate decoder");
    rc = avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar);
    if (rc < 0)
        fail(path, "decoder parameters", rc);
    rc = avcodec_open2(d.codec, decoder, nullptr);
    if (rc < 0)
        fail(path, "open decoder", rc);

    // The resampler's output grows with the ratio: a header's 1 Hz would make gigabytes.
    if (d.codec->sample_rate < kMinSampleRate || d.codec->sample_rate > kMaxSampleRate)
        fail(path, "sample rate " + std::to_string(d.codec->sample_rate) + " Hz is outside "
                       + std::to_string(kMinSampleRate) + "-" + std::to_string(kMaxSampleRate) + " Hz");

    const int sourceChannels = d.codec->ch_layout.nb_channels;
    if (sourceChannels < 1)
        fail(path, "no channels");
    const int channels = sourceChannels == 1 ? 1 : 2;

    // Some files give only a channel count and no speaker order. The resampler needs a real layout
    // to mix from, so FFmpeg's default for that count is used.
    AVChannelLayout inLayout;
    if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, sourceChannels);
    else
        av_channel_layout_copy(&inLayout, &d.codec->ch_layout);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, channels);
    rc = swr_alloc_set_opts2(&d.resampler, &outLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(kSampleRate), &inLayout,
                             d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr);
    // The resampler has its own copies by now, so both layouts are released before the result is
    // tested.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || swr_init(d.resampler) < 0)
        fail(path, "set up resampling", rc);

    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame)
        fail(path, "allocate frames");

    std::vector<std::vector<float>> decoded(static_cast<size_t>(channels));
    std::vector<float> scratch[2];
    // Resamples one block and appends it to each channel. A null input with 0 frames draws out
    // what the resampler still holds. The capacity is an upper estimate, so only the `made` frames
    // actually produced are kept from scratch, whose storage is reused between blocks.
    auto convert = [&](const uint8_t **input, int inputFrames) {
        const int capacity = swr_get_out_samples(d.resampler, inputFrames);
        if (capacity <= 0)
            return;
        for (int c = 0; c < channels; ++c)
            scratch[c].resize(static_cast<size_t>(capacity));
        uint8_t *outputs[2] = {reinterpret_cast<uint8_t *>(scratch[0].data()),
                               channels > 1 ? reinterpret_cast<uint8_t *>(scratch[1].data()) : nullptr};
        const int made = swr_convert(d.resampler, outputs, capacity, input, inputFrames);
        if (made < 0)
            fail(path, "resample", made);
        // Tested before appending, so a file that declares no length, or a false one, cannot grow
        // the vectors past the limit.
        if (static_cast<int64_t>(decoded[0].size()) + made > maxFrames)
            fail(path, "the decoded length does not fit the file's size");
        for (int c = 0; c < channels; ++c)
            decoded[static_cast<size_t>(c)].insert(decoded[static_cast<size_t>(c)].end(), scratch[c].begin(),
                                                   scratch[c].begin() + made);
    };
    // One packet may yield no frame or several, so this reads until the decoder asks for more
    // input (EAGAIN) or, once drained, reports its end.
    auto receiveAll = [&] {
        while (true) {
            const int r = avcodec_receive_frame(d.codec, d.frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            if (r < 0)
                fail(path, "decode", r);
            // extended_data reaches every plane, while data holds just the first eight, too few
            // for planar audio with more channels.
            convert(const_cast<const uint8_t **>(d.frame->extended_data), d.frame->nb_samples);
            av_frame_unref(d.frame);
        }
    };

    while ((rc = av_read_frame(d.format, d.packet)) >= 0) {
        if (d.packet->stream_index == stream) {
            const int sent = avcodec_send_packet(d.codec, d.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                av_packet_unref(d.packet);
                fail(path, "decode", sent);
            }
            receiveAll();
        }
        av_packet_unref(d.packet);
    }
    // The loop ends on any negative result; only the end-of-file code means that the whole file
    // was read.
    if (rc != AVERROR_EOF)
        fail(path, "read", rc);
    // A null packet makes the decoder release the frames it held back. They pass through the
    // resampler, which is why it is flushed only after this.
    avcodec_send_packet(d.codec, nullptr);
    receiveAll();
    convert(nullptr, 0); // flush the resampler

    const int64_t frames = static_cast<int64_t>(decoded[0].size());
    // A damaged file can open and read to its end with nothing decoded: that is no audio.
    if (frames == 0)
        fail(path, "no audio in the file");
    auto buffer = std::make_shared<PCMBuffer>(channels, frames);
    for (int c = 0; c < channels; ++c)
        std::copy(decoded[static_cast<size_t>(c)].begin(), decoded[static_cast<size_t>(c)].end(), buffer->channel(c));
    // The constructor is given room for the frames; the length that readers see is set here, once
    // the samples are in place.
    buffer->setFrameLength(frames);
    return buffer;
}

} // namespace

// AudioError is caught first because it is a std::exception too: the last handler would wrap its
// text in a second "Cannot decode" message.
std::shared_ptr<PCMBuffer> decodeAudioFile(const std::string &path)
{
    try {
        return decode(path);
    } catch (const AudioError &) {
        throw;
    } catch (const std::bad_alloc &) {
        fail(path, "out of memory");
    } catch (const std::exception &e) {
        fail(path, e.what());
    }
}

AudioFile::AudioFile(const std::string &path)
    : m_path(path)
    , m_audio(decodeAudioFile(path))
{
}

AudioFile::AudioFile(std::string path, std::shared_ptr<const PCMBuffer> audio)
    : m_path(std::move(path))
    , m_audio(std::move(audio))
{
}

// Values outside the audio are moved to its nearest end: -5 becomes 0, and anything past the end
// becomes length(), where read() returns 0.
void AudioFile::setFramePosition(int64_t frame)
{
    m_position = std::clamp<int64_t>(frame, 0, length());
}

int64_t AudioFile::read(PCMBuffer &into, int64_t offset, int64_t frames)
{
    // The smallest of the frames asked for, the frames left and the room after `offset`. With 1000
    // frames of audio, the position at 900 and 512 asked for, n is 100 if there is room, and the
    // next call returns 0.
    const int64_t n = std::clamp<int64_t>(std::min(frames, length() - m_position), 0, into.frameCapacity() - offset);
    if (n <= 0)
        return 0;
    for (int c = 0; c < into.channelCount(); ++c) {
        // Destination channels beyond the source's last one repeat it, so mono fills both sides of
        // a stereo buffer.
        const float *source = m_audio->channel(std::min(c, channelCount() - 1)) + m_position;
        std::copy(source, source + n, into.channel(c) + offset);
    }
    m_position += n;
    // Only ever raises the length, so filling an earlier part of the buffer does not cut off what
    // lies after it.
    into.setFrameLength(std::max(into.frameLength(), offset + n));
    return n;
}

} // namespace AudioGraph

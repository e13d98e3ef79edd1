/*
 * Encodes float audio into stereo files behind one interface with two implementations. The WAV
 * path interleaves each block and hands it straight to libsndfile. The M4A path queues samples in
 * a FIFO, cuts them into frames of the encoder's size, and passes the resulting packets to
 * FFmpeg's muxer. Calls run in the order construct, write() any number of times, finish(); in both
 * writers a write() after finish() throws and a second finish() does nothing.
 */
#include "AudioGraph/AudioFileWriter.h"

#include "AudioGraph/AudioError.h"
#include "AudioGraph/AudioFormat.h"
#include "AudioGraph/FFmpegError.h"

#include <sndfile.h>

#include <algorithm>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace AudioGraph {

// Hands a mono channel over twice, so the virtual write() gets two pointers either way. The
// derived classes' own write() hides this overload, so it is called through an AudioFileWriter,
// which is what the factories return.
void AudioFileWriter::write(const PCMBuffer &buffer)
{
    const float *channels[2] = {buffer.channel(0), buffer.channel(buffer.channelCount() > 1 ? 1 : 0)};
    write(channels, 2, buffer.frameLength());
}

namespace {

// A null m_file marks the file as finished; write(), finish() and the destructor all go by it.
class WavWriter final : public AudioFileWriter {
public:
    explicit WavWriter(const std::string &path)
        : m_path(path)
    {
        SF_INFO info{};
        info.samplerate = static_cast<int>(kSampleRate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        m_file = sf_open(path.c_str(), SFM_WRITE, &info);
        // There is no handle to ask after a failed open; with null, libsndfile reports its last
        // open error.
        if (!m_file)
            throw AudioError("Cannot create WAV file " + path + ": " + sf_strerror(nullptr));
        // Set before any write, as it governs the conversion from float to 16 bits inside
        // sf_writef_float.
        sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }

    // Closes a file that was never finished. The result is ignored because a destructor must not
    // throw; only finish() reports a failed close.
    ~WavWriter() override
    {
        if (m_file)
            sf_close(m_file);
    }

    void write(const float *const *channels, int channelCount, int64_t frames) override
    {
        if (!m_file)
            throw AudioError("WAV file " + m_path + " is already finished");
        const float *left = channels[0];
        const float *right = channels[channelCount > 1 ? 1 : 0];
        m_interleaved.resize(static_cast<size_t>(frames) * 2);
        for (int64_t f = 0; f < frames; ++f) {
            // Left goes to even places and right to odd ones: frame 3 lands at 6 and 7.
            m_interleaved[static_cast<size_t>(2 * f)] = left[f];
            m_interleaved[static_cast<size_t>(2 * f + 1)] = right[f];
        }
        // The writef call counts frames, not samples, so the result is compared with `frames` and
        // not with twice that.
        if (sf_writef_float(m_file, m_interleaved.data(), frames) != frames)
            throw AudioError("Cannot write WAV file " + m_path + ": " + sf_strerror(m_file));
    }

    void finish() override
    {
        if (!m_file)
            return;
        SNDFILE *file = m_file;
        // Cleared before the close, so that if the close fails and this throws, the destructor
        // does not close the same handle again.
        m_file = nullptr;
        if (sf_close(file) != 0)
            throw AudioError("Cannot finish WAV file " + m_path);
    }

private:
    std::string m_path;
    SNDFILE *m_file = nullptr;
    std::vector<float> m_interleaved;
};

// Samples go from write() into m_fifo, from there through encodeFrame() into the encoder, and
// drainPackets() moves finished packets into the container. Up to one frame less a sample waits in
// the FIFO between calls, and finish() encodes that rest.
class M4AWriter final : public AudioFileWriter {
public:
    M4AWriter(const std::string &path, int64_t expectedFrames, int bitRate)
        : m_path(path)
    {
        // The encoder reports its statistics at the informational level on every file.
        static std::once_flag quiet;
        // FFmpeg's log level belongs to the whole process, so it is changed once, and only when it
        // is more talkative than warnings.
        std::call_once(quiet, [] {
            if (av_log_get_level() > AV_LOG_WARNING)
                av_log_set_level(AV_LOG_WARNING);
        });
        // "ipod" is FFmpeg's name for the M4A form of its MP4 muxer.
        check(avformat_alloc_output_context2(&m_format, nullptr, "ipod", path.c_str()), "create container");
        // The edit list's duration is in the movie's time scale: at the sample rate it is exact.
        check(av_opt_set_int(m_format->priv_data, "movie_timescale", static_cast<int64_t>(kSampleRate), 0),
              "movie time scale");
        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            throw AudioError("Cannot write M4A file " + path + ": no AAC encoder");
        m_stream = avformat_new_stream(m_format, nullptr);
        m_codec = avcodec_alloc_context3(codec);
        if (!m_stream || !m_codec)
            throw AudioError("Cannot write M4A file " + path + ": out of memory");
        m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_codec->sample_rate = static_cast<int>(kSampleRate);
        m_codec->bit_rate = bitRate;
        av_channel_layout_default(&m_codec->ch_layout, 2);
        m_codec->time_base = AVRational{1, static_cast<int>(kSampleRate)};
        // Such containers keep the codec's setup data in their header and not in the packets. The
        // encoder has to know this before it is opened.
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The fast coder is about three times quicker than the default search, at a quality
        // difference that does not show at this bit rate.
        AVDictionary *options = nullptr;
        av_dict_set(&options, "aac_coder", "fast", 0);
        const int opened = avcodec_open2(m_codec, codec, &options);
        av_dict_free(&options);
        check(opened, "open AAC encoder");
        // Copied after the encoder is open, because only then do its parameters include the setup
        // data the header needs.
        check(avcodec_parameters_from_context(m_stream->codecpar, m_codec), "stream parameters");
        // This is a request: writing the header may choose another time base, so drainPackets()
        // rescales to whatever the stream ends up with.
        m_stream->time_base = m_codec->time_base;
        check(avio_open(&m_format->pb, path.c_str(), AVIO_FLAG_WRITE), "create file");
        check(avformat_write_header(m_format, nullptr), "write header");
        // 4096 is just the starting size, as the FIFO grows when more is written.
        m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_fifo || !m_frame || !m_packet)
            throw AudioError("Cannot write M4A file " + path + ": out of memory");
        // Needs the opened encoder's frame_size and the FIFO, and must come before the first
        // write(), since the silence has to lead the audio.
        padStart(expectedFrames);
    }

    ~M4AWriter() override
    {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        if (m_fifo)
            av_audio_fifo_free(m_fifo);
        avcodec_free_context(&m_codec);
        if (m_format) {
            // finish() leaves pb null after closing it, so this closes only a file that was not
            // completed.
            if (m_format->pb)
                avio_closep(&m_format->pb);
            avformat_free_context(m_format);
        }
    }

    void write(const float *const *channels, int channelCount, int64_t frames) override
    {
        if (m_finished)
            throw AudioError("M4A file " + m_path + " is already finished");
        // The FIFO's interface takes non-const pointers, but writing to it only reads from them.
        void *planes[2] = {const_cast<float *>(channels[0]), const_cast<float *>(channels[channelCount > 1 ? 1 : 0])};
        if (av_audio_fifo_write(m_fifo, planes, static_cast<int>(frames)) < frames)
            throw AudioError("Cannot write M4A file " + m_path + ": out of memory");
        // Only whole frames are encoded here. With frames of 1024, a first write of 2500 samples
        // encodes two and leaves 452 for the next call.
        while (av_audio_fifo_size(m_fifo) >= m_codec->frame_size)
            encodeFrame(m_codec->frame_size);
    }

    void finish() override
    {
        if (m_finished)
            return;
        // Set before the work starts, so a later call returns at once even if this one throws
        // partway.
        m_finished = true;
        // The encoder accepts a frame shorter than frame_size only as the last one, so the rest
        // waits until no more audio can come.
        if (const int rest = av_audio_fifo_size(m_fifo); rest > 0)
            encodeFrame(rest);
        // A null frame makes the encoder give up the packets it held back. They must all be in the
        // container before the trailer is written, and the trailer before the file is closed.
        check(avcodec_send_frame(m_codec, nullptr), "flush encoder");
        drainPackets();
        check(av_write_trailer(m_format), "write trailer");
        check(avio_closep(&m_format->pb), "close file");
    }

private:
    void check(int rc, const char *step)
    {
        if (rc < 0)
            throw AudioError("Cannot write M4A file " + m_path + ": " + step + " (" + ffmpegError(rc) + ")");
    }

    // The muxer writes the encoder delay and the audio's true length into the edit list, which
    // every MP4 player honours at the start, but some decoders (FFmpeg's among them) play the
    // last AAC frame whole. Silence written before the audio, and skipped by the edit list as
    // part of the delay, makes the audio end exactly on a frame boundary, so those decoders
    // return the exact length too.
    void padStart(int64_t expectedFrames)
    {
        if (expectedFrames <= 0)
            return;
        const int frameSize = m_codec->frame_size;
        // For 44100 frames of audio and a frame size of 1024, the last frame would hold 68, so pad
        // is 956 and the total is 45056, exactly 44 frames. The outer remainder turns a full 1024
        // into 0 when the audio already fits.
        const int pad = static_cast<int>((frameSize - expectedFrames % frameSize) % frameSize);
        if (pad == 0)
            return;
        const std::vector<float> silence(static_cast<size_t>(pad), 0.0f);
        void *planes[2] = {const_cast<float *>(silence.data()), const_cast<float *>(silence.data())};
        if (av_audio_fifo_write(m_fifo, planes, pad) < pad)
            throw AudioError("Cannot write M4A file " + m_path + ": out of memory");
        // Starting below zero puts the first real sample at time 0: with a pad of 956 the silence
        // runs from -956 to -1.
        m_nextPts = -pad;
    }

    void encodeFrame(int frames)
    {
        // The encoder may still hold a reference to the previous samples, so the frame drops its
        // own and gets a new buffer. Sample count, format and layout have to be set before
        // av_frame_get_buffer, which sizes the buffer from them.
        av_frame_unref(m_frame);
        m_frame->nb_samples = frames;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = m_codec->sample_rate;
        check(av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout), "frame layout");
        check(av_frame_get_buffer(m_frame, 0), "frame buffer");
        if (av_audio_fifo_read(m_fifo, reinterpret_cast<void **>(m_frame->data), frames) < frames)
            throw AudioError("Cannot write M4A file " + m_path + ": buffer underrun");
        m_frame->pts = m_nextPts;
        // The encoder's time base is one sample, so timestamps advance by the number of frames.
        m_nextPts += frames;
        check(avcodec_send_frame(m_codec, m_frame), "encode");
        drainPackets();
    }

    // Takes packets until the encoder wants more input (EAGAIN) or, after the flush in finish(),
    // has no more to give. av_interleaved_write_frame takes over the packet's data and leaves
    // m_packet blank for the next round.
    void drainPackets()
    {
        while (true) {
            const int rc = avcodec_receive_packet(m_codec, m_packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            check(rc, "encode");
            av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            check(av_interleaved_write_frame(m_format, m_packet), "write");
        }
    }

    std::string m_path;
    AVFormatContext *m_format = nullptr;
    // Belongs to m_format and is freed with it, so the destructor does not free it separately.
    AVStream *m_stream = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVAudioFifo *m_fifo = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    int64_t m_nextPts = 0;
    bool m_finished = false;
};

} // namespace

std::unique_ptr<AudioFileWriter> makeWavWriter(const std::string &path)
{
    return std::make_unique<WavWriter>(path);
}

// The padding is fixed from expectedFrames before the first write(), so a count that differs from
// what is then written can leave the end off the frame boundary.
std::unique_ptr<AudioFileWriter> makeM4AWriter(const std::string &path, int64_t expectedFrames, int bitRate)
{
    return std::make_unique<M4AWriter>(path, expectedFrames, bitRate);
}

} // namespace AudioGraph

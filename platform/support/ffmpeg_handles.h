// One owning type per FFmpeg handle, for both components, so that every road frees what it
// made exactly once.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace support {

namespace handles {
struct InputFormatFree {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
// The caller owns the output's I/O context (see movie_file.h); only the context goes here.
struct OutputFormatFree {
  void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};
struct CodecFree {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFree {
  void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};
struct AudioFifoFree {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct ScalerFree {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
// A reader's buffer may have been replaced by FFmpeg while reading: free the current one.
struct ReaderIoFree {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
}  // namespace handles

using FormatRef = std::unique_ptr<AVFormatContext, handles::InputFormatFree>;
using OutputFormatRef = std::unique_ptr<AVFormatContext, handles::OutputFormatFree>;
using CodecRef = std::unique_ptr<AVCodecContext, handles::CodecFree>;
using PacketRef = std::unique_ptr<AVPacket, handles::PacketFree>;
using FrameRef = std::unique_ptr<AVFrame, handles::FrameFree>;
using ResamplerRef = std::unique_ptr<SwrContext, handles::ResamplerFree>;
using AudioFifoRef = std::unique_ptr<AVAudioFifo, handles::AudioFifoFree>;
using ScalerRef = std::unique_ptr<SwsContext, handles::ScalerFree>;
using ReaderIoRef = std::unique_ptr<AVIOContext, handles::ReaderIoFree>;

}  // namespace support

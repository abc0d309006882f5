// The first frame of a video through FFmpeg's libraries, read from the
// document's bytes alone: no name is given to the libraries, so nothing a
// file names (another file, a network address) is ever opened.

#include "imageio/render/PictureBackEnds.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace vellora::render {

namespace {

// Plays a document held in memory through two callbacks that stand in for a file, decodes one
// picture and passes it on as packed colour rows. RenderVideoFrame drives the steps in a fixed
// order: open the container, open the decoder, check and report the size, then decode and convert.
// Each step fills fields of one shared TVideo that later steps rely on, and a failing step throws,
// leaving the TVideo destructor to release whatever was already made.
constexpr int IoBufferSize = 1 << 16;

struct TDocumentReader {
  std::span<const uint8_t> Bytes;
  size_t At = 0;
};

// At never passes the end, because SeekDocument refuses such positions, so the subtraction cannot
// wrap. The end must be reported as AVERROR_EOF; a count of 0 is not an end mark for the library.
int ReadDocument(void* Opaque, uint8_t* Buffer, int Size) {
  auto& Reader = *static_cast<TDocumentReader*>(Opaque);
  const size_t Count = std::min(size_t(Size), Reader.Bytes.size() - Reader.At);
  if (Count == 0) return AVERROR_EOF;
  std::memcpy(Buffer, Reader.Bytes.data() + Reader.At, Count);
  Reader.At += Count;
  return int(Count);
}

int64_t SeekDocument(void* Opaque, int64_t Offset, int Whence) {
  auto& Reader = *static_cast<TDocumentReader*>(Opaque);
  const auto Size = int64_t(Reader.Bytes.size());
  // A size query, not a move: At stays where it is.
  if (Whence == AVSEEK_SIZE) return Size;
  const int64_t Base = (Whence & ~AVSEEK_FORCE) == SEEK_CUR   ? int64_t(Reader.At)
                       : (Whence & ~AVSEEK_FORCE) == SEEK_END ? Size
                                                              : 0;
  // Base lies between 0 and Size, so comparing this way round cannot overflow whatever Offset is.
  // With 100 bytes and At at 40, a relative seek of 60 lands on 100, where the next read reports
  // the end; 61 or -41 is refused and At is kept.
  if (Offset < -Base || Offset > Size - Base) return AVERROR(EINVAL);
  Reader.At = size_t(Base + Offset);
  return int64_t(Reader.At);
}

// Only the AVI reader reads the document, and it opens nothing besides:
// formats that name other files or addresses (playlists, lists of parts)
// never get to choose what the renderer reads.
int OpenNothingElse(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Everything the libraries hand out for one read, freed in the right order.
struct TVideo {
  TDocumentReader Reader;
  AVIOContext* Io = nullptr;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Decoder = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  SwsContext* Scaler = nullptr;
  int Stream = -1;

  explicit TVideo(std::span<const uint8_t> Bytes) : Reader{Bytes} {}
  // Io keeps the address of Reader, and the pointers are owned, so a copy would free them twice.
  TVideo(const TVideo&) = delete;
  TVideo& operator=(const TVideo&) = delete;
  ~TVideo() {
    sws_freeContext(Scaler);
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Decoder);
    // The format context still uses Io, so it closes first. With custom I/O it leaves Io alone,
    // which is why the buffer and context are freed here by hand.
    avformat_close_input(&Format);
    // Taken from Io rather than remembered from OpenInput, since the library may have replaced the
    // buffer.
    if (Io) av_freep(&Io->buffer);
    avio_context_free(&Io);
  }
};

void OpenInput(TVideo& Video) {
  auto* Buffer = static_cast<uint8_t*>(av_malloc(IoBufferSize));
  if (!Buffer) throw std::bad_alloc();
  Video.Io = avio_alloc_context(Buffer, IoBufferSize, 0, &Video.Reader, ReadDocument, nullptr,
                                SeekDocument);
  if (!Video.Io) {
    // Io does not own the buffer yet, so the destructor would miss it.
    av_free(Buffer);
    throw std::bad_alloc();
  }
  Video.Format = avformat_alloc_context();
  if (!Video.Format) throw std::bad_alloc();
  Video.Format->pb = Video.Io;
  Video.Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  Video.Format->io_open = OpenNothingElse;
  // On failure the library frees the context and clears the pointer.
  if (avformat_open_input(&Video.Format, nullptr, av_find_input_format("avi"), nullptr) < 0)
    throw ERenderFailure("the file is not an AVI video");
  if (avformat_find_stream_info(Video.Format, nullptr) < 0)
    throw ERenderFailure("the video's streams cannot be read");
}

void OpenDecoder(TVideo& Video) {
  const AVCodec* Codec = nullptr;
  Video.Stream = av_find_best_stream(Video.Format, AVMEDIA_TYPE_VIDEO, -1, -1, &Codec, 0);
  if (Video.Stream < 0 || !Codec)
    throw ERenderFailure("the file holds no video stream the library can decode");
  Video.Decoder = avcodec_alloc_context3(Codec);
  if (!Video.Decoder) throw std::bad_alloc();
  const AVCodecParameters* Parameters = Video.Format->streams[Video.Stream]->codecpar;
  if (avcodec_parameters_to_context(Video.Decoder, Parameters) < 0 ||
      avcodec_open2(Video.Decoder, Codec, nullptr) < 0)
    throw ERenderFailure("the video's decoder cannot start");
}

// Multiplies in 64 bits: 65536 x 65536 is 4294967296, which would overflow an int.
void CheckFrameSize(const TBackendRequest& Request, int Width, int Height) {
  if (Width <= 0 || Height <= 0) throw ERenderFailure("the video gives no frame size");
  if (int64_t(Width) * Height > Request.MaxPixels)
    throw ERenderFailure("the video's frames are " + std::to_string(Width) + " x " +
                         std::to_string(Height) + " pixels, more than the caller takes");
}

// The first picture the decoder gives, fed the stream's packets in order.
void DecodeFirstFrame(TVideo& Video) {
  Video.Packet = av_packet_alloc();
  Video.Frame = av_frame_alloc();
  if (!Video.Packet || !Video.Frame) throw std::bad_alloc();
  bool Drained = false;
  while (true) {
    const int Received = avcodec_receive_frame(Video.Decoder, Video.Frame);
    if (Received == 0) return;
    // EAGAIN only asks for more packets. Once drained there are none left to give, so it ends the
    // search instead of looping forever.
    if (Received != AVERROR(EAGAIN) || Drained)
      throw ERenderFailure("the video holds no frame that can be decoded");
    if (av_read_frame(Video.Format, Video.Packet) < 0) {
      Drained = true;
      // A null packet flushes the decoder, which may still hold back a delayed picture.
      avcodec_send_packet(Video.Decoder, nullptr);
      continue;
    }
    if (Video.Packet->stream_index == Video.Stream)
      avcodec_send_packet(Video.Decoder, Video.Packet);
    // Packets of other streams are released too, before the next read reuses Packet.
    av_packet_unref(Video.Packet);
  }
}

// Blue, green, red rows, as the answer carries them.
void SendFrame(TVideo& Video, TRenderAnswer& Answer) {
  const AVFrame& Frame = *Video.Frame;
  Video.Scaler =
      sws_getContext(Frame.width, Frame.height, AVPixelFormat(Frame.format), Frame.width,
                     Frame.height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!Video.Scaler) throw ERenderFailure("the video's pixels cannot be turned into colours");
  std::vector<uint8_t> Pixels(size_t(Frame.width) * Frame.height * 3);
  uint8_t* Planes[4] = {Pixels.data(), nullptr, nullptr, nullptr};
  // Rows are packed without padding, unlike the decoder's own: at width 5 the stride is 15 and row
  // 2 starts at byte 30, matching the offsets sent below.
  int Strides[4] = {Frame.width * 3, 0, 0, 0};
  if (sws_scale(Video.Scaler, Frame.data, Frame.linesize, 0, Frame.height, Planes, Strides) !=
      Frame.height)
    throw ERenderFailure("the video's pixels cannot be turned into colours");
  // Begun only after the conversion succeeded, so a failure there leaves no half-sent image.
  Answer.BeginImage(Frame.width, Frame.height, 24, 0, 0);
  for (int Y = 0; Y < Frame.height; ++Y) Answer.Row(&Pixels[size_t(Y) * Frame.width * 3]);
}

} // namespace

void RenderVideoFrame(const TBackendRequest& Request, TRenderAnswer& Answer) {
  // This setting holds for the whole process, not just this call.
  av_log_set_level(AV_LOG_QUIET);
  TVideo Video(Request.Document);
  OpenInput(Video);
  OpenDecoder(Video);
  CheckFrameSize(Request, Video.Decoder->width, Video.Decoder->height);
  Answer.Fact("width", std::to_string(Video.Decoder->width));
  Answer.Fact("height", std::to_string(Video.Decoder->height));
  if (Request.FactsOnly()) return;
  DecodeFirstFrame(Video);
  // The decoded frame can differ from the size announced earlier, and SendFrame allocates by the
  // frame's own size.
  CheckFrameSize(Request, Video.Frame->width, Video.Frame->height);
  SendFrame(Video, Answer);
}

} // namespace vellora::render

// OpenGL 4.3 host of the reference shaders: an EGL context on Mesa's surfaceless platform, one
// storage buffer with the frame's GPU data, one with the block words, and two r8ui images per
// plane (the frame being built and its reference) that swap after every frame.
#include "gpu_shaders/shader_runner.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstring>

#include "gpu_shaders/shader_sources.h"

namespace vexo::gpuref {

namespace {

// The OpenGL entry points the runner uses, loaded through EGL.
struct Gl {
  // Member names matter: LoadGl puts "gl" in front of each to form the entry point it asks for. A
  // new member also needs its own VEXO_GL line there, or it stays null.
  PFNGLGETSTRINGPROC GetString;
  PFNGLGETERRORPROC GetError;
  PFNGLCREATESHADERPROC CreateShader;
  PFNGLSHADERSOURCEPROC ShaderSource;
  PFNGLCOMPILESHADERPROC CompileShader;
  PFNGLGETSHADERIVPROC GetShaderiv;
  PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
  PFNGLDELETESHADERPROC DeleteShader;
  PFNGLCREATEPROGRAMPROC CreateProgram;
  PFNGLATTACHSHADERPROC AttachShader;
  PFNGLLINKPROGRAMPROC LinkProgram;
  PFNGLGETPROGRAMIVPROC GetProgramiv;
  PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
  PFNGLDELETEPROGRAMPROC DeleteProgram;
  PFNGLUSEPROGRAMPROC UseProgram;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
  PFNGLUNIFORM1UIPROC Uniform1ui;
  PFNGLUNIFORM1IVPROC Uniform1iv;
  PFNGLGENBUFFERSPROC GenBuffers;
  PFNGLDELETEBUFFERSPROC DeleteBuffers;
  PFNGLBINDBUFFERPROC BindBuffer;
  PFNGLBUFFERDATAPROC BufferData;
  PFNGLBINDBUFFERBASEPROC BindBufferBase;
  PFNGLGENTEXTURESPROC GenTextures;
  PFNGLDELETETEXTURESPROC DeleteTextures;
  PFNGLBINDTEXTUREPROC BindTexture;
  PFNGLTEXSTORAGE2DPROC TexStorage2D;
  PFNGLTEXSUBIMAGE2DPROC TexSubImage2D;
  PFNGLGETTEXIMAGEPROC GetTexImage;
  PFNGLPIXELSTOREIPROC PixelStorei;
  PFNGLBINDIMAGETEXTUREPROC BindImageTexture;
  PFNGLDISPATCHCOMPUTEPROC DispatchCompute;
  PFNGLMEMORYBARRIERPROC MemoryBarrier;
  PFNGLFINISHPROC Finish;
};

template <typename T>
bool Load(T& fn, const char* name) {
  fn = reinterpret_cast<T>(eglGetProcAddress(name));
  return fn != nullptr;
}

bool LoadGl(Gl& gl) {
  bool ok = true;
// Load stands before ok so that it runs even after a failure. VEXO_GL(Finish) becomes ok =
// Load(gl.Finish, "glFinish") && ok, and one missing entry point makes the result false.
#define VEXO_GL(member) ok = Load(gl.member, "gl" #member) && ok
  VEXO_GL(GetString);
  VEXO_GL(GetError);
  VEXO_GL(CreateShader);
  VEXO_GL(ShaderSource);
  VEXO_GL(CompileShader);
  VEXO_GL(GetShaderiv);
  VEXO_GL(GetShaderInfoLog);
  VEXO_GL(DeleteShader);
  VEXO_GL(CreateProgram);
  VEXO_GL(AttachShader);
  VEXO_GL(LinkProgram);
  VEXO_GL(GetProgramiv);
  VEXO_GL(GetProgramInfoLog);
  VEXO_GL(DeleteProgram);
  VEXO_GL(UseProgram);
  VEXO_GL(GetUniformLocation);
  VEXO_GL(Uniform1ui);
  VEXO_GL(Uniform1iv);
  VEXO_GL(GenBuffers);
  VEXO_GL(DeleteBuffers);
  VEXO_GL(BindBuffer);
  VEXO_GL(BufferData);
  VEXO_GL(BindBufferBase);
  VEXO_GL(GenTextures);
  VEXO_GL(DeleteTextures);
  VEXO_GL(BindTexture);
  VEXO_GL(TexStorage2D);
  VEXO_GL(TexSubImage2D);
  VEXO_GL(GetTexImage);
  VEXO_GL(PixelStorei);
  VEXO_GL(BindImageTexture);
  VEXO_GL(DispatchCompute);
  VEXO_GL(MemoryBarrier);
  VEXO_GL(Finish);
#undef VEXO_GL
  return ok;
}

const char* SourceOf(const char* name) {
  // Names must match exactly; an unknown one gives null, which Build turns into an error.
  for (uint32_t i = 0; i < kShaderSourceCount; ++i)
    if (std::strcmp(kShaderSources[i].name, name) == 0) return kShaderSources[i].text;
  return nullptr;
}

// Index into both kPasses and GlDevice::programs, so a new pass must stand in the same place here
// and in kPasses, ahead of kPassCount.
enum Pass : uint32_t {
  kInter,
  kIntraDc,
  kIntra,
  kFill,
  kRepaint,
  kVertical,
  kHorizontal,
  kPassCount,
};
// Each pass: its file, and whether it needs the edge helpers.
constexpr struct {
  const char* file;
  bool edges;
} kPasses[kPassCount] = {
    {"reconstruct_inter.comp", false}, {"predict_intra_dc.comp", false}, {"reconstruct_intra.comp", false},
    {"fill_constant.comp", false},     {"repaint_flat.comp", false},     {"filter_vertical.comp", true},
    {"filter_horizontal.comp", true},
};

inline bool IsChroma(uint32_t p) { return p == 1 || p == 2; }

}  // namespace

// The context and the built programs, made once per process (building the programs is the slow
// part on a software rasteriser) on the thread that first asks; runners share them.
struct GlDevice {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  Gl gl{};
  bool ok = false;
  std::string error, name;
  // Indexed by Pass and shared by the runners, which select programs but do not delete them.
  uint32_t programs[kPassCount] = {};

  bool Fail(const std::string& why) {
    error = why;
    ok = false;
    return false;
  }

  // The steps build on each other: display, API, context, current context, entry points, then the
  // name, whose GetString calls need both the context and the loaded pointers. The first failure
  // ends the sequence with its reason in error.
  bool Open() {
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getDisplay == nullptr) return Fail("no OpenGL 4.3 device: EGL has no platform displays");
    display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
      return Fail("no OpenGL 4.3 device: no surfaceless EGL display");
    // EGL starts out bound to OpenGL ES, so desktop OpenGL has to be chosen before the context is
    // created.
    if (!eglBindAPI(EGL_OPENGL_API)) return Fail("no OpenGL 4.3 device: EGL offers no OpenGL");
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    // No framebuffer configuration is given because nothing is drawn to a surface; the passes
    // write to images and buffers.
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return Fail("no OpenGL 4.3 device: no 4.3 core context");
    // A context is current per thread, and nothing later in this code moves it, so runners must be
    // created, used and destroyed on the thread that first called Get.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
      return Fail("no OpenGL 4.3 device: the context cannot be made current without a surface");
    if (!LoadGl(gl)) return Fail("no OpenGL 4.3 device: entry points missing");
    const char* renderer = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    name = std::string(renderer ? renderer : "?") + " | " + (version ? version : "?");
    return true;
  }

  bool Build() {
    const char* common = SourceOf("gpu_common.glsl");
    const char* edges = SourceOf("filter_edge.glsl");
    if (common == nullptr || edges == nullptr) return Fail("shader sources missing");
    for (uint32_t i = 0; i < kPassCount; ++i) {
      const char* body = SourceOf(kPasses[i].file);
      if (body == nullptr) return Fail(std::string("shader source missing: ") + kPasses[i].file);
      // GLSL wants the #version line ahead of everything but comments and blanks, so it leads; the
      // shared code follows, then the edge helpers or an empty string, then the pass itself.
      const char* parts[4] = {"#version 430\n", common, kPasses[i].edges ? edges : "", body};
      const uint32_t shader = gl.CreateShader(GL_COMPUTE_SHADER);
      gl.ShaderSource(shader, 4, parts, nullptr);
      gl.CompileShader(shader);
      GLint status = 0;
      gl.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
      if (!status) {
        char log[4096] = {};
        gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
        gl.DeleteShader(shader);
        return Fail(std::string(kPasses[i].file) + " does not compile: " + log);
      }
      programs[i] = gl.CreateProgram();
      gl.AttachShader(programs[i], shader);
      gl.LinkProgram(programs[i]);
      // An attached shader is just marked for deletion, so the program can still be used and the
      // shader goes away with it.
      gl.DeleteShader(shader);
      gl.GetProgramiv(programs[i], GL_LINK_STATUS, &status);
      if (!status) {
        char log[4096] = {};
        gl.GetProgramInfoLog(programs[i], sizeof log, nullptr, log);
        return Fail(std::string(kPasses[i].file) + " does not link: " + log);
      }
    }
    return true;
  }

  static GlDevice& Get() {
    // The static initialiser runs once, even when threads race for it. The device is never
    // deleted, and a failed one is not retried: each later runner gets the same error.
    static GlDevice* device = [] {
      GlDevice* d = new GlDevice;
      d->ok = d->Open() && d->Build();
      return d;
    }();
    return *device;
  }
};

struct ShaderRunner::State {
  GpuDataLayout layout;
  bool has[5] = {};
  // Creating the first State opens the device and builds its programs. device must be declared
  // before gl, which refers into it.
  GlDevice& device = GlDevice::Get();
  Gl& gl = device.gl;
  bool ok = false;
  std::string error;
  uint32_t dataBuffer = 0, wordsBuffer = 0;
  uint32_t textures[2][5] = {};
  uint32_t current = 0;  // index of the textures holding the last frame
  uint32_t rows32 = 0;
  uint64_t uploaded = 0;
  std::vector<uint32_t> data;

  bool Fail(const std::string& why) {
    error = why;
    ok = false;
    return false;
  }

  // dataBuffer gets just a name here; Reconstruct gives it storage for each frame. has, layout and
  // rows32 must be set before this call, because the sizes come from them.
  bool Setup() {
    if (!device.ok) return Fail(device.error);
    gl.GenBuffers(1, &dataBuffer);
    gl.GenBuffers(1, &wordsBuffer);
    uint64_t words = 0;
    for (uint32_t p = 0; p < 5; ++p) words += WordsOf(p);
    gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, wordsBuffer);
    gl.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(4 * words), nullptr, GL_DYNAMIC_COPY);
    for (uint32_t b = 0; b < 2; ++b)
      for (uint32_t p = 0; p < 5; ++p) {
        if (!has[p]) continue;
        gl.GenTextures(1, &textures[b][p]);
        gl.BindTexture(GL_TEXTURE_2D, textures[b][p]);
        gl.TexStorage2D(GL_TEXTURE_2D, 1, GL_R8UI, GLsizei(Width(p)), GLsizei(Rows32(p)));
        // New texture storage has undefined contents, and the first frame reads one set as its
        // reference, so both sets are cleared.
        std::vector<uint8_t> zero(size_t(Width(p)) * Rows32(p), 0);
        // The default alignment of 4 would expect padded rows at widths that are not a multiple of
        // 4.
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(Width(p)), GLsizei(Rows32(p)), GL_RED_INTEGER,
                         GL_UNSIGNED_BYTE, zero.data());
      }
    // One check covers the calls above, as an OpenGL error flag stays set until it is read.
    if (gl.GetError() != GL_NO_ERROR) return Fail("OpenGL error while setting up the buffers");
    return true;
  }

  uint32_t Width(uint32_t p) const { return IsChroma(p) ? layout.width / 2 : layout.width; }
  uint32_t Rows32(uint32_t p) const { return IsChroma(p) ? rows32 / 2 : rows32; }
  uint64_t WordsOf(uint32_t p) const { return has[p] ? uint64_t(Width(p) / 8) * (Rows32(p) / 8) : 0; }
  // First word of plane p in wordsBuffer, where the planes lie back to back. At 1280 x 736 luma
  // has 160 * 92 = 14720 words and each chroma plane 80 * 46 = 3680, so plane 2 starts at 18400.
  uint64_t WordsAt(uint32_t p) const {
    uint64_t at = 0;
    for (uint32_t q = 0; q < p; ++q) at += WordsOf(q);
    return at;
  }

  // Appends `bytes` bytes (zero when src is null) as words; returns the first word.
  uint32_t Append(const void* src, uint64_t bytes) {
    // The offset counts 32-bit words. Sizes round up, so 10 bytes take 3 words and the last 2
    // bytes stay zero. The resize can move the vector, which makes earlier pointers into it
    // invalid.
    const uint32_t at = uint32_t(data.size());
    data.resize(data.size() + (bytes + 3) / 4, 0);
    if (src != nullptr && bytes != 0) std::memcpy(data.data() + at, src, bytes);
    return at;
  }

  void SetUniform(uint32_t program, const char* name, uint32_t value) {
    // The location is -1 when the program does not use the name, so one list of uniforms can serve
    // all passes. Uniform1ui acts on the program in use, so UseProgram must come first.
    const GLint at = gl.GetUniformLocation(program, name);
    if (at >= 0) gl.Uniform1ui(at, value);
  }
};

ShaderRunner::ShaderRunner(const GpuDataLayout& layout, bool alpha, bool fifth) : s_(std::make_unique<State>()) {
  s_->layout = layout;
  s_->has[0] = s_->has[1] = s_->has[2] = true;
  s_->has[3] = alpha;
  s_->has[4] = fifth;
  s_->rows32 = layout.MbRows() * 32;
  s_->ok = s_->Setup();
}

ShaderRunner::~ShaderRunner() {
  // A device that failed may have null entry points, and Setup created nothing on it. The programs
  // stay, since other runners share them.
  if (!s_->device.ok) return;
  Gl& gl = s_->gl;
  if (s_->dataBuffer) gl.DeleteBuffers(1, &s_->dataBuffer);
  if (s_->wordsBuffer) gl.DeleteBuffers(1, &s_->wordsBuffer);
  for (auto& set : s_->textures)
    for (uint32_t t : set)
      if (t) gl.DeleteTextures(1, &t);
}

bool ShaderRunner::Ok() const { return s_->ok; }
const std::string& ShaderRunner::Error() const { return s_->error; }
const std::string& ShaderRunner::Device() const { return s_->device.name; }
uint64_t ShaderRunner::UploadedBytes() const { return s_->uploaded; }

// Uploads the record, then dispatches the passes. A refused record or slice range returns false
// before any dispatch and leaves current unchanged. Each SliceRanges array in use must hold at
// least sliceCount pairs.
bool ShaderRunner::Reconstruct(const VexoGpuData& gpu, uint32_t sliceCount) {
  State& s = *s_;
  if (!s.ok) return false;
  if (gpu.ScanTable == nullptr || gpu.MotionVectors == nullptr || gpu.SliceStarts == nullptr) return false;
  for (uint32_t p = 0; p < 3; ++p)
    if (gpu.InfoWords[p] == nullptr || gpu.CoeffData[p] == nullptr || gpu.SliceRanges[p] == nullptr) return false;
  Gl& gl = s.gl;
  const GpuDataLayout& l = s.layout;
  const bool constantAlpha = (gpu.GpuFlags & 16) != 0;

  // The upload: what a game copies to the GPU for this frame.
  s.data.clear();
  s.uploaded = 0;
  uint32_t infoAt[5] = {}, coeffAt[5] = {};
  bool coded[5] = {};
  const uint32_t scanAt = s.Append(gpu.ScanTable, 64);
  for (uint32_t p = 0; p < 5; ++p) {
    // Constant alpha counts as not coded: kFill paints the plane and no info words are uploaded
    // for it.
    coded[p] = s.has[p] && gpu.InfoWords[p] != nullptr && gpu.CoeffData[p] != nullptr &&
               gpu.SliceRanges[p] != nullptr && l.dataSize[p] != 0 && !(p == 3 && constantAlpha);
    if (!coded[p]) continue;
    infoAt[p] = s.Append(gpu.InfoWords[p], l.InfoWordBytes(p));
    // Space for the whole coefficient buffer is reserved as zeros and the slice ranges are copied
    // to their own offsets, so offsets within the buffer stay the same as in CoeffData. uploaded
    // counts just the copied ranges.
    coeffAt[p] = s.Append(nullptr, l.dataSize[p]);
    s.uploaded += l.InfoWordBytes(p);
    uint8_t* dst = reinterpret_cast<uint8_t*>(s.data.data() + coeffAt[p]);
    for (uint32_t k = 0; k < sliceCount; ++k) {
      // 64-bit values keep start + size from overflowing before it is compared with the buffer
      // size.
      const int64_t start = gpu.SliceRanges[p][2 * k], size = gpu.SliceRanges[p][2 * k + 1];
      if (start < 0 || size < 0 || uint64_t(start + size) > l.dataSize[p]) return false;
      std::memcpy(dst + start, gpu.CoeffData[p] + start, size_t(size));
      s.uploaded += uint64_t(size);
    }
  }
  const uint32_t vectorsAt = s.Append(gpu.MotionVectors, l.MotionVectorBytes());
  const uint32_t startsAt = s.Append(gpu.SliceStarts, l.SliceStartBytes());
  const uint32_t columnsAt = s.Append(gpu.ColumnFlags, gpu.ColumnFlags ? l.ColumnFlagBytes() : 4);
  const uint32_t rowsAt = s.Append(gpu.RowFlags, gpu.RowFlags ? l.RowFlagBytes() : 4);
  s.uploaded += l.MotionVectorBytes() + l.SliceStartBytes() + l.ColumnFlagBytes() + l.RowFlagBytes();
  gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, s.dataBuffer);
  gl.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(4 * s.data.size()), s.data.data(), GL_STREAM_DRAW);
  gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.dataBuffer);
  gl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.wordsBuffer);

  const uint32_t next = s.current ^ 1;
  const uint32_t columns = l.MbColumns(), mbRows = l.MbRows();
  // Dispatches enough groups of 8 (x) by 8 (y, or 1 for passes of one row) for x by y invocations.
  auto run = [&](Pass pass, uint32_t p, uint32_t x, uint32_t y) {
    if (x == 0 || y == 0) return;
    const uint32_t program = s.device.programs[pass];
    gl.UseProgram(program);
    s.SetUniform(program, "uPlane", p);
    s.SetUniform(program, "uWidth", l.width);
    s.SetUniform(program, "uHeight", l.height);
    s.SetUniform(program, "uColumns", columns);
    s.SetUniform(program, "uMbRows", mbRows);
    s.SetUniform(program, "uInfo", infoAt[p]);
    s.SetUniform(program, "uInfoY", infoAt[0]);
    s.SetUniform(program, "uCoeff", coeffAt[p]);
    s.SetUniform(program, "uCoeffBytes", l.dataSize[p]);
    s.SetUniform(program, "uVectors", vectorsAt);
    s.SetUniform(program, "uSliceStarts", startsAt);
    s.SetUniform(program, "uColumnFlags", columnsAt);
    s.SetUniform(program, "uRowFlags", rowsAt);
    s.SetUniform(program, "uScan", scanAt);
    s.SetUniform(program, "uWords", uint32_t(s.WordsAt(p)));
    s.SetUniform(program, "uWordsY", 0);
    s.SetUniform(program, "uFilterStrength", gpu.FilterStrength);
    s.SetUniform(program, "uGpuFlags", gpu.GpuFlags);
    s.SetUniform(program, "uConstantAlpha", gpu.ConstantAlpha);
    const GLint limits = gl.GetUniformLocation(program, "uMotionLimits");
    if (limits >= 0) gl.Uniform1iv(limits, 8, gpu.MotionLimits);
    gl.BindImageTexture(0, s.textures[next][p], 0, GL_FALSE, 0, GL_READ_WRITE, GL_R8UI);
    gl.BindImageTexture(1, s.textures[s.current][p], 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8UI);
    const bool rows = pass == kInter || pass == kIntraDc;
    // Rounds up to whole groups: 45 columns need 6 groups, which start 48 invocations, so x and y
    // are minimums. The row passes count y in single groups.
    gl.DispatchCompute((x + 7) / 8, rows ? y : (y + 7) / 8, 1);
    // The next pass reads pixels and block words this one wrote; without the barrier OpenGL does
    // not order those accesses.
    gl.MemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
  };
  // Reconstruction, plane by plane (Y first: the other planes read its block words).
  for (uint32_t p = 0; p < 5; ++p) {
    if (!s.has[p]) continue;
    const uint32_t bw = s.Width(p) / 8, bh = s.Rows32(p) / 8;
    if (p == 3 && constantAlpha) {
      run(kFill, p, s.Width(p), s.Rows32(p));
      continue;
    }
    if (!coded[p]) continue;
    // Inter macroblocks depend on the reference frame alone, so they can all go first. Intra DC
    // prediction may need the pixels of inter neighbours, and the intra pass needs the predicted
    // DCs.
    run(kInter, p, columns, mbRows);
    run(kIntraDc, p, mbRows, 1);
    run(kIntra, p, bw, bh);
  }
  // The in-loop filter: flat blocks, then vertical edges, then horizontal edges.
  for (uint32_t p = 0; p < 5; ++p)
    if (coded[p]) run(kRepaint, p, s.Width(p) / 8, (IsChroma(p) ? l.height / 2 : l.height) / 8);
  // Edges lie between blocks: 160 luma blocks in a row have 159. Alpha and the fifth plane get no
  // edge passes, and all vertical edges come before the horizontal ones.
  if (gpu.GpuFlags & 1)
    for (uint32_t p = 0; p < 3; ++p) run(kVertical, p, s.Width(p) / 8 - 1, (IsChroma(p) ? l.height / 2 : l.height) / 8);
  if (gpu.GpuFlags & 2)
    for (uint32_t p = 0; p < 3; ++p) run(kHorizontal, p, s.Width(p) / 8, (IsChroma(p) ? l.height / 2 : l.height) / 8 - 1);
  gl.Finish();
  // The swap comes before the error check, so current has moved to the new frame even when the
  // result is false.
  s.current = next;
  return gl.GetError() == GL_NO_ERROR;
}

std::vector<uint8_t> ShaderRunner::ReadPlane(uint32_t p) {
  State& s = *s_;
  if (!s.ok || p >= 5 || !s.has[p]) return {};
  // GetTexImage returns the whole texture with its hidden rows, so the buffer must have room for
  // all Rows32 rows; the resize afterwards drops those past the picture height.
  std::vector<uint8_t> all(size_t(s.Width(p)) * s.Rows32(p));
  s.gl.BindTexture(GL_TEXTURE_2D, s.textures[s.current][p]);
  s.gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  s.gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, all.data());
  all.resize(size_t(s.Width(p)) * (IsChroma(p) ? s.layout.height / 2 : s.layout.height));
  return all;
}

}  // namespace vexo::gpuref

// The GPU layer reaches OpenGL, EGL and SDL's GL side only through the
// pointers below, filled from the libraries loaded by name when the first
// device opens (or a window's size is first asked): a process that never
// opens a device (the dedicated server) never loads a GL, EGL or window
// library, and the library that carries the layer needs none of them.
//
// The layer's own files call the functions by their usual names; the macros
// at the end turn each call into a call through its pointer. Until the
// libraries are loaded every pointer is a stub that does nothing and answers
// zero, as GL does on a thread without a current context. Included by the
// layer's own files only, and after every other header: the macros would
// rename the libraries' own declarations.
#pragma once

// Declares one table of function pointers for the OpenGL, EGL and SDL calls the layer makes, and
// renames those calls so they go through it. The three X-macro lists name the entry points, Api
// turns each name into a pointer of the exact type the library header declares, and load_api
// replaces the starting stubs with real addresses. The define has to precede glcorearb.h, which
// declares its functions only when it is set, and the pointer types are taken from those
// declarations. A new entry point needs two edits, a list line here and a rename macro at the end.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <SDL.h>

#include <type_traits>

// Each list is a macro that applies X to every name, so one list can produce the struct members
// and whatever else is wanted per function. Many entries, such as glCreateBuffers,
// glTextureStorage2D and glNamedFramebufferTexture, are the direct state access calls that became
// core in OpenGL 4.5. They take the object's name instead of working on what is bound, so editing
// an object leaves the bindings recorded in Context::State true.
#define ORV_GL_FUNCTIONS(X)           \
    X(glAttachShader)                 \
    X(glBindBufferBase)               \
    X(glBindFramebuffer)              \
    X(glBindSampler)                  \
    X(glBindTextureUnit)              \
    X(glBindVertexArray)              \
    X(glBlendColor)                   \
    X(glBlendEquationSeparatei)       \
    X(glBlendFuncSeparatei)           \
    X(glBlitNamedFramebuffer)         \
    X(glClearNamedFramebufferfv)      \
    X(glClearNamedFramebufferuiv)     \
    X(glClipControl)                  \
    X(glColorMaski)                   \
    X(glCompileShader)                \
    X(glCompressedTextureSubImage2D)  \
    X(glCompressedTextureSubImage3D)  \
    X(glCopyImageSubData)             \
    X(glCopyNamedBufferSubData)       \
    X(glCreateBuffers)                \
    X(glCreateFramebuffers)           \
    X(glCreateProgram)                \
    X(glCreateSamplers)               \
    X(glCreateShader)                 \
    X(glCreateTextures)               \
    X(glCreateVertexArrays)           \
    X(glCullFace)                     \
    X(glDebugMessageCallback)         \
    X(glDeleteBuffers)                \
    X(glDeleteFramebuffers)           \
    X(glDeleteProgram)                \
    X(glDeleteSamplers)               \
    X(glDeleteShader)                 \
    X(glDeleteTextures)               \
    X(glDeleteVertexArrays)           \
    X(glDepthFunc)                    \
    X(glDepthMask)                    \
    X(glDepthRangeIndexed)            \
    X(glDisable)                      \
    X(glDisablei)                     \
    X(glDrawArrays)                   \
    X(glDrawElementsBaseVertex)       \
    X(glEnable)                       \
    X(glEnableVertexArrayAttrib)      \
    X(glEnablei)                      \
    X(glFrontFace)                    \
    X(glGenTextures)                  \
    X(glGenerateTextureMipmap)        \
    X(glGetActiveUniform)             \
    X(glGetActiveUniformBlockName)    \
    X(glGetActiveUniformBlockiv)      \
    X(glGetIntegerv)                  \
    X(glGetProgramInfoLog)            \
    X(glGetProgramiv)                 \
    X(glGetShaderInfoLog)             \
    X(glGetShaderiv)                  \
    X(glGetString)                    \
    X(glGetStringi)                   \
    X(glGetTextureSubImage)           \
    X(glGetUniformBlockIndex)         \
    X(glGetUniformLocation)           \
    X(glGetUniformiv)                 \
    X(glLinkProgram)                  \
    X(glNamedBufferData)              \
    X(glNamedBufferStorage)           \
    X(glNamedBufferSubData)           \
    X(glNamedFramebufferDrawBuffers)  \
    X(glNamedFramebufferReadBuffer)   \
    X(glNamedFramebufferTexture)      \
    X(glNamedFramebufferTextureLayer) \
    X(glPixelStorei)                  \
    X(glPolygonMode)                  \
    X(glPolygonOffset)                \
    X(glProgramUniform1i)             \
    X(glProgramUniform1iv)            \
    X(glProgramUniform4fv)            \
    X(glReadPixels)                   \
    X(glSamplerParameterf)            \
    X(glSamplerParameterfv)           \
    X(glSamplerParameteri)            \
    X(glScissorIndexed)               \
    X(glShaderSource)                 \
    X(glStencilFuncSeparate)          \
    X(glStencilMask)                  \
    X(glStencilOpSeparate)            \
    X(glTextureStorage2D)             \
    X(glTextureStorage3D)             \
    X(glTextureSubImage2D)            \
    X(glTextureSubImage3D)            \
    X(glTextureView)                  \
    X(glUniformBlockBinding)          \
    X(glUseProgram)                   \
    X(glVertexArrayAttribBinding)     \
    X(glVertexArrayAttribFormat)      \
    X(glVertexArrayAttribIFormat)     \
    X(glVertexArrayBindingDivisor)    \
    X(glVertexArrayElementBuffer)     \
    X(glVertexArrayVertexBuffer)      \
    X(glViewportIndexedf)

// The calls that open a display and make a context without a window. eglGetPlatformDisplay is core
// only since EGL 1.5, and load_api fails when an entry point is missing, so an older libEGL
// without it is turned down as a whole.
#define ORV_EGL_FUNCTIONS(X) \
    X(eglBindAPI)            \
    X(eglCreateContext)      \
    X(eglDestroyContext)     \
    X(eglGetPlatformDisplay) \
    X(eglGetProcAddress)     \
    X(eglInitialize)         \
    X(eglMakeCurrent)        \
    X(eglQueryString)        \
    X(eglTerminate)

// Besides the GL calls this holds plain window queries such as SDL_GetWindowID and
// SDL_GetWindowSize. They are here because a direct call to any SDL function would make the layer
// need SDL2 at link time.
#define ORV_SDL_FUNCTIONS(X)  \
    X(SDL_GL_CreateContext)   \
    X(SDL_GL_DeleteContext)   \
    X(SDL_GL_GetDrawableSize) \
    X(SDL_GL_MakeCurrent)     \
    X(SDL_GL_SetAttribute)    \
    X(SDL_GL_SetSwapInterval) \
    X(SDL_GL_SwapWindow)      \
    X(SDL_GetWindowFlags)     \
    X(SDL_GetWindowFromID)    \
    X(SDL_GetWindowID)        \
    X(SDL_GetWindowSize)

namespace OrvGpu::detail {

// Left without a body on purpose: a type that is not a plain function pointer, a C variadic
// function for instance, finds no specialisation and stops the build instead of getting a wrong
// stub.
template <class F>
struct Stub;
// Takes the pointer type apart into result and parameters, so that call has exactly the signature
// the pointer expects. For glCreateShader, R is GLuint and A is the single GLenum.
template <class R, class... A>
struct Stub<R (*)(A...)> {
    // The parameters are unnamed and nothing is written through them. A stubbed glGetIntegerv or
    // glCreateBuffers leaves the caller's variable as it was, so output variables need a starting
    // value of their own.
    static R call(A...) {
        // A void function may not return a value, so the return is compiled only for the others.
        // R{} is 0 for a number and null for a pointer. Zero does not mean failure everywhere:
        // from eglInitialize it is EGL_FALSE, but from SDL_GL_MakeCurrent it is the success value.
        // The answer of load_api, not that of a stubbed call, tells whether the libraries are
        // there.
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

// One member per listed function, each starting at its stub, so that no call goes through a null
// pointer. The initialisers are addresses of static functions, which are constant expressions: an
// Api with static storage and no initialiser of its own is filled before any constructor runs. The
// members are plain pointers, not atomics, so no thread may call through one while load_api is
// still writing it.
struct Api {
// For glEnable this gives a member glEnable_ with the type of &::glEnable. The trailing underscore
// keeps the member's name apart from the rename macro glEnable, which would otherwise replace it
// wherever the member is named.
#define ORV_API_POINTER(name) decltype(&::name) name##_ = &Stub<decltype(&::name)>::call;
    // The lists have to be expanded here, before the rename macros exist. Afterwards &::glEnable
    // would itself be rewritten into a use of api, and the type could no longer be read from the
    // library's declaration.
    ORV_GL_FUNCTIONS(ORV_API_POINTER)
    ORV_EGL_FUNCTIONS(ORV_API_POINTER)
    ORV_SDL_FUNCTIONS(ORV_API_POINTER)
#undef ORV_API_POINTER
};

// The pointers; written once, under a lock, by load_api.
extern Api api;

// Loads libOpenGL, libEGL and SDL2 and fills every pointer, once per process
// (later calls answer what the first found). False, with a line naming what
// was missing in *why, when a library or an entry point cannot be found; the
// pointers then stay stubs.
bool load_api(const char** why);

}  // namespace OrvGpu::detail

// Left out where the loader itself names the entry points.
#ifndef ORV_GPU_LOADING_API
#define glAttachShader ::OrvGpu::detail::api.glAttachShader_
// The renames are written out one by one because a macro cannot define another macro, so the lists
// above cannot produce them. A rename without a list entry fails to compile, as Api has no such
// member. A list entry without a rename compiles, but the call then goes to the library's own
// declaration and asks the linker for it.
#define glBindBufferBase ::OrvGpu::detail::api.glBindBufferBase_
// These macros take no parameters, so a bare name is replaced too, for example when a function's
// address is passed on. Calls must be written without a leading ::, since the replacement brings
// its own and two in a row do not parse.
#define glBindFramebuffer ::OrvGpu::detail::api.glBindFramebuffer_
#define glBindSampler ::OrvGpu::detail::api.glBindSampler_
#define glBindTextureUnit ::OrvGpu::detail::api.glBindTextureUnit_
#define glBindVertexArray ::OrvGpu::detail::api.glBindVertexArray_
#define glBlendColor ::OrvGpu::detail::api.glBlendColor_
#define glBlendEquationSeparatei ::OrvGpu::detail::api.glBlendEquationSeparatei_
#define glBlendFuncSeparatei ::OrvGpu::detail::api.glBlendFuncSeparatei_
#define glBlitNamedFramebuffer ::OrvGpu::detail::api.glBlitNamedFramebuffer_
#define glClearNamedFramebufferfv ::OrvGpu::detail::api.glClearNamedFramebufferfv_
#define glClearNamedFramebufferuiv ::OrvGpu::detail::api.glClearNamedFramebufferuiv_
#define glClipControl ::OrvGpu::detail::api.glClipControl_
#define glColorMaski ::OrvGpu::detail::api.glColorMaski_
#define glCompileShader ::OrvGpu::detail::api.glCompileShader_
#define glCompressedTextureSubImage2D ::OrvGpu::detail::api.glCompressedTextureSubImage2D_
#define glCompressedTextureSubImage3D ::OrvGpu::detail::api.glCompressedTextureSubImage3D_
#define glCopyImageSubData ::OrvGpu::detail::api.glCopyImageSubData_
#define glCopyNamedBufferSubData ::OrvGpu::detail::api.glCopyNamedBufferSubData_
#define glCreateBuffers ::OrvGpu::detail::api.glCreateBuffers_
#define glCreateFramebuffers ::OrvGpu::detail::api.glCreateFramebuffers_
// GL itself answers 0 when it cannot create a program or a shader, so a check for 0 covers the
// stub as well.
#define glCreateProgram ::OrvGpu::detail::api.glCreateProgram_
#define glCreateSamplers ::OrvGpu::detail::api.glCreateSamplers_
#define glCreateShader ::OrvGpu::detail::api.glCreateShader_
#define glCreateTextures ::OrvGpu::detail::api.glCreateTextures_
#define glCreateVertexArrays ::OrvGpu::detail::api.glCreateVertexArrays_
#define glCullFace ::OrvGpu::detail::api.glCullFace_
#define glDebugMessageCallback ::OrvGpu::detail::api.glDebugMessageCallback_
// GL ignores the name 0 in its delete calls, and 0 is what the layer's objects hold until their GL
// side is made.
#define glDeleteBuffers ::OrvGpu::detail::api.glDeleteBuffers_
#define glDeleteFramebuffers ::OrvGpu::detail::api.glDeleteFramebuffers_
#define glDeleteProgram ::OrvGpu::detail::api.glDeleteProgram_
#define glDeleteSamplers ::OrvGpu::detail::api.glDeleteSamplers_
#define glDeleteShader ::OrvGpu::detail::api.glDeleteShader_
#define glDeleteTextures ::OrvGpu::detail::api.glDeleteTextures_
#define glDeleteVertexArrays ::OrvGpu::detail::api.glDeleteVertexArrays_
#define glDepthFunc ::OrvGpu::detail::api.glDepthFunc_
#define glDepthMask ::OrvGpu::detail::api.glDepthMask_
#define glDepthRangeIndexed ::OrvGpu::detail::api.glDepthRangeIndexed_
#define glDisable ::OrvGpu::detail::api.glDisable_
#define glDisablei ::OrvGpu::detail::api.glDisablei_
#define glDrawArrays ::OrvGpu::detail::api.glDrawArrays_
#define glDrawElementsBaseVertex ::OrvGpu::detail::api.glDrawElementsBaseVertex_
#define glEnable ::OrvGpu::detail::api.glEnable_
#define glEnableVertexArrayAttrib ::OrvGpu::detail::api.glEnableVertexArrayAttrib_
// The preprocessor compares whole names, so the macro for glEnable leaves glEnablei alone and each
// needs its own line.
#define glEnablei ::OrvGpu::detail::api.glEnablei_
#define glFrontFace ::OrvGpu::detail::api.glFrontFace_
// Needed beside glCreateTextures: glTextureView accepts only a name that has no target yet, which
// glGenTextures gives, while glCreateTextures fixes the target at once.
#define glGenTextures ::OrvGpu::detail::api.glGenTextures_
#define glGenerateTextureMipmap ::OrvGpu::detail::api.glGenerateTextureMipmap_
#define glGetActiveUniform ::OrvGpu::detail::api.glGetActiveUniform_
#define glGetActiveUniformBlockName ::OrvGpu::detail::api.glGetActiveUniformBlockName_
#define glGetActiveUniformBlockiv ::OrvGpu::detail::api.glGetActiveUniformBlockiv_
#define glGetIntegerv ::OrvGpu::detail::api.glGetIntegerv_
#define glGetProgramInfoLog ::OrvGpu::detail::api.glGetProgramInfoLog_
#define glGetProgramiv ::OrvGpu::detail::api.glGetProgramiv_
#define glGetShaderInfoLog ::OrvGpu::detail::api.glGetShaderInfoLog_
#define glGetShaderiv ::OrvGpu::detail::api.glGetShaderiv_
// A stub answers null here, as GL does on an error, so the result must be tested before a
// std::string is built from it.
#define glGetString ::OrvGpu::detail::api.glGetString_
#define glGetStringi ::OrvGpu::detail::api.glGetStringi_
#define glGetTextureSubImage ::OrvGpu::detail::api.glGetTextureSubImage_
// The stub's 0 is a valid block index; GL reports a missing block with GL_INVALID_INDEX.
#define glGetUniformBlockIndex ::OrvGpu::detail::api.glGetUniformBlockIndex_
// The stub's 0 is a valid location as well; GL reports a missing uniform with -1.
#define glGetUniformLocation ::OrvGpu::detail::api.glGetUniformLocation_
#define glGetUniformiv ::OrvGpu::detail::api.glGetUniformiv_
#define glLinkProgram ::OrvGpu::detail::api.glLinkProgram_
#define glNamedBufferData ::OrvGpu::detail::api.glNamedBufferData_
#define glNamedBufferStorage ::OrvGpu::detail::api.glNamedBufferStorage_
#define glNamedBufferSubData ::OrvGpu::detail::api.glNamedBufferSubData_
#define glNamedFramebufferDrawBuffers ::OrvGpu::detail::api.glNamedFramebufferDrawBuffers_
#define glNamedFramebufferReadBuffer ::OrvGpu::detail::api.glNamedFramebufferReadBuffer_
#define glNamedFramebufferTexture ::OrvGpu::detail::api.glNamedFramebufferTexture_
#define glNamedFramebufferTextureLayer ::OrvGpu::detail::api.glNamedFramebufferTextureLayer_
#define glPixelStorei ::OrvGpu::detail::api.glPixelStorei_
#define glPolygonMode ::OrvGpu::detail::api.glPolygonMode_
#define glPolygonOffset ::OrvGpu::detail::api.glPolygonOffset_
#define glProgramUniform1i ::OrvGpu::detail::api.glProgramUniform1i_
#define glProgramUniform1iv ::OrvGpu::detail::api.glProgramUniform1iv_
#define glProgramUniform4fv ::OrvGpu::detail::api.glProgramUniform4fv_
#define glReadPixels ::OrvGpu::detail::api.glReadPixels_
#define glSamplerParameterf ::OrvGpu::detail::api.glSamplerParameterf_
#define glSamplerParameterfv ::OrvGpu::detail::api.glSamplerParameterfv_
#define glSamplerParameteri ::OrvGpu::detail::api.glSamplerParameteri_
#define glScissorIndexed ::OrvGpu::detail::api.glScissorIndexed_
#define glShaderSource ::OrvGpu::detail::api.glShaderSource_
#define glStencilFuncSeparate ::OrvGpu::detail::api.glStencilFuncSeparate_
#define glStencilMask ::OrvGpu::detail::api.glStencilMask_
#define glStencilOpSeparate ::OrvGpu::detail::api.glStencilOpSeparate_
#define glTextureStorage2D ::OrvGpu::detail::api.glTextureStorage2D_
#define glTextureStorage3D ::OrvGpu::detail::api.glTextureStorage3D_
#define glTextureSubImage2D ::OrvGpu::detail::api.glTextureSubImage2D_
#define glTextureSubImage3D ::OrvGpu::detail::api.glTextureSubImage3D_
#define glTextureView ::OrvGpu::detail::api.glTextureView_
#define glUniformBlockBinding ::OrvGpu::detail::api.glUniformBlockBinding_
#define glUseProgram ::OrvGpu::detail::api.glUseProgram_
#define glVertexArrayAttribBinding ::OrvGpu::detail::api.glVertexArrayAttribBinding_
#define glVertexArrayAttribFormat ::OrvGpu::detail::api.glVertexArrayAttribFormat_
// Integer shader inputs need this form. glVertexArrayAttribFormat converts the data to floating
// point on the way in.
#define glVertexArrayAttribIFormat ::OrvGpu::detail::api.glVertexArrayAttribIFormat_
#define glVertexArrayBindingDivisor ::OrvGpu::detail::api.glVertexArrayBindingDivisor_
#define glVertexArrayElementBuffer ::OrvGpu::detail::api.glVertexArrayElementBuffer_
#define glVertexArrayVertexBuffer ::OrvGpu::detail::api.glVertexArrayVertexBuffer_
#define glViewportIndexedf ::OrvGpu::detail::api.glViewportIndexedf_
// From here on EGL. A context is current per thread, so eglMakeCurrent acts only for the thread
// that calls it.
#define eglBindAPI ::OrvGpu::detail::api.eglBindAPI_
#define eglCreateContext ::OrvGpu::detail::api.eglCreateContext_
#define eglDestroyContext ::OrvGpu::detail::api.eglDestroyContext_
#define eglGetPlatformDisplay ::OrvGpu::detail::api.eglGetPlatformDisplay_
// A non-null answer does not prove that the driver supports the function, as EGL may return an
// address for a name it cannot serve. Support is to be read from the version or the extension
// string.
#define eglGetProcAddress ::OrvGpu::detail::api.eglGetProcAddress_
#define eglInitialize ::OrvGpu::detail::api.eglInitialize_
#define eglMakeCurrent ::OrvGpu::detail::api.eglMakeCurrent_
#define eglQueryString ::OrvGpu::detail::api.eglQueryString_
#define eglTerminate ::OrvGpu::detail::api.eglTerminate_
// From here on SDL. The macros would also rename SDL's own declarations, so SDL.h must already
// have been included in full, as it is at the top.
#define SDL_GL_CreateContext ::OrvGpu::detail::api.SDL_GL_CreateContext_
#define SDL_GL_DeleteContext ::OrvGpu::detail::api.SDL_GL_DeleteContext_
#define SDL_GL_GetDrawableSize ::OrvGpu::detail::api.SDL_GL_GetDrawableSize_
#define SDL_GL_MakeCurrent ::OrvGpu::detail::api.SDL_GL_MakeCurrent_
#define SDL_GL_SetAttribute ::OrvGpu::detail::api.SDL_GL_SetAttribute_
#define SDL_GL_SetSwapInterval ::OrvGpu::detail::api.SDL_GL_SetSwapInterval_
#define SDL_GL_SwapWindow ::OrvGpu::detail::api.SDL_GL_SwapWindow_
#define SDL_GetWindowFlags ::OrvGpu::detail::api.SDL_GetWindowFlags_
// The stub answers null, the same as SDL does for an id that belongs to no window.
#define SDL_GetWindowFromID ::OrvGpu::detail::api.SDL_GetWindowFromID_
#define SDL_GetWindowID ::OrvGpu::detail::api.SDL_GetWindowID_
#define SDL_GetWindowSize ::OrvGpu::detail::api.SDL_GetWindowSize_
#endif

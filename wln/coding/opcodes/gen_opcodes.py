#!/usr/bin/env python3
"""Generates opcodes.def, the one table of the 1466 command-stream opcodes.

Run once after editing the data below:
    python3 gen_opcodes.py > opcodes.def
    python3 gen_opcodes.py --declared > tests/declared_names.inc
Every name, family, forwarder target and layout annotation of the render
server comes from here; nothing else lists opcodes.

Families:
  ORD   ordinary decoder: the template reads the call's arguments by the
        prototype in the system GL headers and the layout annotation
  PEND  ordinary in the end, but its decoder is hand-written (typed list,
        evaluator maps, buffer re-definition) and not in yet
  STA   stateful decoder (answers, pixel data, client arrays, name maps)
  GLX   GLX context and drawable decoder
  FWD   forwarder to the decoder of another opcode
  UNS   unsupported stub          LOC   local-only stub (both lines)
  LOC1  local-only stub (first line only)
  IGN   ignored                   DIAG  diagnostic stub
  FATAL the fatal stub (wgl)

Layout annotations of pointer parameters (0-based parameter index i):
  wlnF(i, n)     n elements inline, no count on the wire
  wlnC(i, c, m)  count parameter c times m elements
  wlnB(i, c)     byte block of count parameter c bytes, never swapped
  wlnP(i, p, T)  elements by pname table T applied to parameter p
"""
import re
import sys

NAMES = """
glAccum glAlphaFunc glAreTexturesResident glArrayElement glBegin glBindTexture glBitmap glBlendFunc glCallList glCallLists
glClear glClearAccum glClearColor glClearDepth glClearIndex glClearStencil glClipPlane glColor3b glColor3bv glColor3d
glColor3dv glColor3f glColor3fv glColor3i glColor3iv glColor3s glColor3sv glColor3ub glColor3ubv glColor3ui
glColor3uiv glColor3us glColor3usv glColor4b glColor4bv glColor4d glColor4dv glColor4f glColor4fv glColor4i
glColor4iv glColor4s glColor4sv glColor4ub glColor4ubv glColor4ui glColor4uiv glColor4us glColor4usv glColorMask
glColorMaterial glColorPointer glCopyPixels glCopyTexImage1D glCopyTexImage2D glCopyTexSubImage1D glCopyTexSubImage2D glCullFace glDeleteLists glDeleteTextures
glDepthFunc glDepthMask glDepthRange glDisable glDisableClientState glDrawArrays glDrawBuffer glDrawElements glDrawPixels glEdgeFlag
glEdgeFlagPointer glEdgeFlagv glEnable glEnableClientState glEnd glEndList glEvalCoord1d glEvalCoord1dv glEvalCoord1f glEvalCoord1fv
glEvalCoord2d glEvalCoord2dv glEvalCoord2f glEvalCoord2fv glEvalMesh1 glEvalMesh2 glEvalPoint1 glEvalPoint2 glFeedbackBuffer glFinish
glFlush glFogf glFogfv glFogi glFogiv glFrontFace glFrustum glGenLists glGenTextures glGetBooleanv
glGetClipPlane glGetDoublev glGetError glGetFloatv glGetIntegerv glGetLightfv glGetLightiv glGetMapdv glGetMapfv glGetMapiv
glGetMaterialfv glGetMaterialiv glGetPixelMapfv glGetPixelMapuiv glGetPixelMapusv glGetPointerv glGetPolygonStipple glGetString glGetTexEnvfv glGetTexEnviv
glGetTexGendv glGetTexGenfv glGetTexGeniv glGetTexImage glGetTexLevelParameterfv glGetTexLevelParameteriv glGetTexParameterfv glGetTexParameteriv glHint glIndexMask
glIndexPointer glIndexd glIndexdv glIndexf glIndexfv glIndexi glIndexiv glIndexs glIndexsv glIndexub
glIndexubv glInitNames glInterleavedArrays glIsEnabled glIsList glIsTexture glLightModelf glLightModelfv glLightModeli glLightModeliv
glLightf glLightfv glLighti glLightiv glLineStipple glLineWidth glListBase glLoadIdentity glLoadMatrixd glLoadMatrixf
glLoadName glLogicOp glMap1d glMap1f glMap2d glMap2f glMapGrid1d glMapGrid1f glMapGrid2d glMapGrid2f
glMaterialf glMaterialfv glMateriali glMaterialiv glMatrixMode glMultMatrixd glMultMatrixf glNewList glNormal3b glNormal3bv
glNormal3d glNormal3dv glNormal3f glNormal3fv glNormal3i glNormal3iv glNormal3s glNormal3sv glNormalPointer glOrtho
glPassThrough glPixelMapfv glPixelMapuiv glPixelMapusv glPixelStoref glPixelStorei glPixelTransferf glPixelTransferi glPixelZoom glPointSize
glPolygonMode glPolygonOffset glPolygonStipple glPopAttrib glPopClientAttrib glPopMatrix glPopName glPrioritizeTextures glPushAttrib glPushClientAttrib
glPushMatrix glPushName glRasterPos2d glRasterPos2dv glRasterPos2f glRasterPos2fv glRasterPos2i glRasterPos2iv glRasterPos2s glRasterPos2sv
glRasterPos3d glRasterPos3dv glRasterPos3f glRasterPos3fv glRasterPos3i glRasterPos3iv glRasterPos3s glRasterPos3sv glRasterPos4d glRasterPos4dv
glRasterPos4f glRasterPos4fv glRasterPos4i glRasterPos4iv glRasterPos4s glRasterPos4sv glReadBuffer glReadPixels glRectd glRectdv
glRectf glRectfv glRecti glRectiv glRects glRectsv glRenderMode glRotated glRotatef glScaled
glScalef glScissor glSelectBuffer glShadeModel glStencilFunc glStencilMask glStencilOp glTexCoord1d glTexCoord1dv glTexCoord1f
glTexCoord1fv glTexCoord1i glTexCoord1iv glTexCoord1s glTexCoord1sv glTexCoord2d glTexCoord2dv glTexCoord2f glTexCoord2fv glTexCoord2i
glTexCoord2iv glTexCoord2s glTexCoord2sv glTexCoord3d glTexCoord3dv glTexCoord3f glTexCoord3fv glTexCoord3i glTexCoord3iv glTexCoord3s
glTexCoord3sv glTexCoord4d glTexCoord4dv glTexCoord4f glTexCoord4fv glTexCoord4i glTexCoord4iv glTexCoord4s glTexCoord4sv glTexCoordPointer
glTexEnvf glTexEnvfv glTexEnvi glTexEnviv glTexGend glTexGendv glTexGenf glTexGenfv glTexGeni glTexGeniv
glTexImage1D glTexImage2D glTexParameterf glTexParameterfv glTexParameteri glTexParameteriv glTexSubImage1D glTexSubImage2D glTranslated glTranslatef
glVertex2d glVertex2dv glVertex2f glVertex2fv glVertex2i glVertex2iv glVertex2s glVertex2sv glVertex3d glVertex3dv
glVertex3f glVertex3fv glVertex3i glVertex3iv glVertex3s glVertex3sv glVertex4d glVertex4dv glVertex4f glVertex4fv
glVertex4i glVertex4iv glVertex4s glVertex4sv glVertexPointer glViewport glBlendColor glBlendEquation glDrawRangeElements glColorTable
glColorTableParameterfv glColorTableParameteriv glCopyColorTable glGetColorTable glGetColorTableParameterfv glGetColorTableParameteriv glColorSubTable glCopyColorSubTable glConvolutionFilter1D glConvolutionFilter2D
glConvolutionParameterf glConvolutionParameterfv glConvolutionParameteri glConvolutionParameteriv glCopyConvolutionFilter1D glCopyConvolutionFilter2D glGetConvolutionFilter glGetConvolutionParameterfv glGetConvolutionParameteriv glGetSeparableFilter
glSeparableFilter2D glGetHistogram glGetHistogramParameterfv glGetHistogramParameteriv glGetMinmax glGetMinmaxParameterfv glGetMinmaxParameteriv glHistogram glMinmax glResetHistogram
glResetMinmax glTexImage3D glTexSubImage3D glCopyTexSubImage3D glActiveTexture glClientActiveTexture glMultiTexCoord1d glMultiTexCoord1dv glMultiTexCoord1f glMultiTexCoord1fv
glMultiTexCoord1i glMultiTexCoord1iv glMultiTexCoord1s glMultiTexCoord1sv glMultiTexCoord2d glMultiTexCoord2dv glMultiTexCoord2f glMultiTexCoord2fv glMultiTexCoord2i glMultiTexCoord2iv
glMultiTexCoord2s glMultiTexCoord2sv glMultiTexCoord3d glMultiTexCoord3dv glMultiTexCoord3f glMultiTexCoord3fv glMultiTexCoord3i glMultiTexCoord3iv glMultiTexCoord3s glMultiTexCoord3sv
glMultiTexCoord4d glMultiTexCoord4dv glMultiTexCoord4f glMultiTexCoord4fv glMultiTexCoord4i glMultiTexCoord4iv glMultiTexCoord4s glMultiTexCoord4sv glLoadTransposeMatrixf glLoadTransposeMatrixd
glMultTransposeMatrixf glMultTransposeMatrixd glSampleCoverage glCompressedTexImage3D glCompressedTexImage2D glCompressedTexImage1D glCompressedTexSubImage3D glCompressedTexSubImage2D glCompressedTexSubImage1D glGetCompressedTexImage
glBlendFuncSeparate glFogCoordf glFogCoordfv glFogCoordd glFogCoorddv glFogCoordPointer glMultiDrawArrays glMultiDrawElements glPointParameterf glPointParameterfv
glPointParameteri glPointParameteriv glSecondaryColor3b glSecondaryColor3bv glSecondaryColor3d glSecondaryColor3dv glSecondaryColor3f glSecondaryColor3fv glSecondaryColor3i glSecondaryColor3iv
glSecondaryColor3s glSecondaryColor3sv glSecondaryColor3ub glSecondaryColor3ubv glSecondaryColor3ui glSecondaryColor3uiv glSecondaryColor3us glSecondaryColor3usv glSecondaryColorPointer glWindowPos2d
glWindowPos2dv glWindowPos2f glWindowPos2fv glWindowPos2i glWindowPos2iv glWindowPos2s glWindowPos2sv glWindowPos3d glWindowPos3dv glWindowPos3f
glWindowPos3fv glWindowPos3i glWindowPos3iv glWindowPos3s glWindowPos3sv glGenQueries glDeleteQueries glIsQuery glBeginQuery glEndQuery
glGetQueryiv glGetQueryObjectiv glGetQueryObjectuiv glBindBuffer glDeleteBuffers glGenBuffers glIsBuffer glBufferData glBufferSubData glGetBufferSubData
glMapBuffer glUnmapBuffer glGetBufferParameteriv glGetBufferPointerv glBlendEquationSeparate glDrawBuffers glStencilOpSeparate glStencilFuncSeparate glStencilMaskSeparate glAttachShader
glBindAttribLocation glCompileShader glCreateProgram glCreateShader glDeleteProgram glDeleteShader glDetachShader glDisableVertexAttribArray glEnableVertexAttribArray glGetActiveAttrib
glGetActiveUniform glGetAttachedShaders glGetAttribLocation glGetProgramiv glGetProgramInfoLog glGetShaderiv glGetShaderInfoLog glGetShaderSource glGetUniformLocation glGetUniformfv
glGetUniformiv glGetVertexAttribdv glGetVertexAttribfv glGetVertexAttribiv glGetVertexAttribPointerv glIsProgram glIsShader glLinkProgram glShaderSource glUseProgram
glUniform1f glUniform2f glUniform3f glUniform4f glUniform1i glUniform2i glUniform3i glUniform4i glUniform1fv glUniform2fv
glUniform3fv glUniform4fv glUniform1iv glUniform2iv glUniform3iv glUniform4iv glUniformMatrix2fv glUniformMatrix3fv glUniformMatrix4fv glValidateProgram
glVertexAttrib1d glVertexAttrib1dv glVertexAttrib1f glVertexAttrib1fv glVertexAttrib1s glVertexAttrib1sv glVertexAttrib2d glVertexAttrib2dv glVertexAttrib2f glVertexAttrib2fv
glVertexAttrib2s glVertexAttrib2sv glVertexAttrib3d glVertexAttrib3dv glVertexAttrib3f glVertexAttrib3fv glVertexAttrib3s glVertexAttrib3sv glVertexAttrib4Nbv glVertexAttrib4Niv
glVertexAttrib4Nsv glVertexAttrib4Nub glVertexAttrib4Nubv glVertexAttrib4Nuiv glVertexAttrib4Nusv glVertexAttrib4bv glVertexAttrib4d glVertexAttrib4dv glVertexAttrib4f glVertexAttrib4fv
glVertexAttrib4iv glVertexAttrib4s glVertexAttrib4sv glVertexAttrib4ubv glVertexAttrib4uiv glVertexAttrib4usv glVertexAttribPointer glUniformMatrix2x3fv glUniformMatrix3x2fv glUniformMatrix2x4fv
glUniformMatrix4x2fv glUniformMatrix3x4fv glUniformMatrix4x3fv glActiveTextureARB glClientActiveTextureARB glMultiTexCoord1dARB glMultiTexCoord1dvARB glMultiTexCoord1fARB glMultiTexCoord1fvARB glMultiTexCoord1iARB
glMultiTexCoord1ivARB glMultiTexCoord1sARB glMultiTexCoord1svARB glMultiTexCoord2dARB glMultiTexCoord2dvARB glMultiTexCoord2fARB glMultiTexCoord2fvARB glMultiTexCoord2iARB glMultiTexCoord2ivARB glMultiTexCoord2sARB
glMultiTexCoord2svARB glMultiTexCoord3dARB glMultiTexCoord3dvARB glMultiTexCoord3fARB glMultiTexCoord3fvARB glMultiTexCoord3iARB glMultiTexCoord3ivARB glMultiTexCoord3sARB glMultiTexCoord3svARB glMultiTexCoord4dARB
glMultiTexCoord4dvARB glMultiTexCoord4fARB glMultiTexCoord4fvARB glMultiTexCoord4iARB glMultiTexCoord4ivARB glMultiTexCoord4sARB glMultiTexCoord4svARB glLoadTransposeMatrixfARB glLoadTransposeMatrixdARB glMultTransposeMatrixfARB
glMultTransposeMatrixdARB glSampleCoverageARB glCompressedTexImage3DARB glCompressedTexImage2DARB glCompressedTexImage1DARB glCompressedTexSubImage3DARB glCompressedTexSubImage2DARB glCompressedTexSubImage1DARB glGetCompressedTexImageARB glPointParameterfARB
glPointParameterfvARB glWeightbvARB glWeightsvARB glWeightivARB glWeightfvARB glWeightdvARB glWeightubvARB glWeightusvARB glWeightuivARB glWeightPointerARB
glVertexBlendARB glCurrentPaletteMatrixARB glMatrixIndexubvARB glMatrixIndexusvARB glMatrixIndexuivARB glMatrixIndexPointerARB glWindowPos2dARB glWindowPos2dvARB glWindowPos2fARB glWindowPos2fvARB
glWindowPos2iARB glWindowPos2ivARB glWindowPos2sARB glWindowPos2svARB glWindowPos3dARB glWindowPos3dvARB glWindowPos3fARB glWindowPos3fvARB glWindowPos3iARB glWindowPos3ivARB
glWindowPos3sARB glWindowPos3svARB glVertexAttrib1dARB glVertexAttrib1dvARB glVertexAttrib1fARB glVertexAttrib1fvARB glVertexAttrib1sARB glVertexAttrib1svARB glVertexAttrib2dARB glVertexAttrib2dvARB
glVertexAttrib2fARB glVertexAttrib2fvARB glVertexAttrib2sARB glVertexAttrib2svARB glVertexAttrib3dARB glVertexAttrib3dvARB glVertexAttrib3fARB glVertexAttrib3fvARB glVertexAttrib3sARB glVertexAttrib3svARB
glVertexAttrib4NbvARB glVertexAttrib4NivARB glVertexAttrib4NsvARB glVertexAttrib4NubARB glVertexAttrib4NubvARB glVertexAttrib4NuivARB glVertexAttrib4NusvARB glVertexAttrib4bvARB glVertexAttrib4dARB glVertexAttrib4dvARB
glVertexAttrib4fARB glVertexAttrib4fvARB glVertexAttrib4ivARB glVertexAttrib4sARB glVertexAttrib4svARB glVertexAttrib4ubvARB glVertexAttrib4uivARB glVertexAttrib4usvARB glVertexAttribPointerARB glEnableVertexAttribArrayARB
glDisableVertexAttribArrayARB glProgramStringARB glBindProgramARB glDeleteProgramsARB glGenProgramsARB glProgramEnvParameter4dARB glProgramEnvParameter4dvARB glProgramEnvParameter4fARB glProgramEnvParameter4fvARB glProgramLocalParameter4dARB
glProgramLocalParameter4dvARB glProgramLocalParameter4fARB glProgramLocalParameter4fvARB glGetProgramEnvParameterdvARB glGetProgramEnvParameterfvARB glGetProgramLocalParameterdvARB glGetProgramLocalParameterfvARB glGetProgramivARB glGetProgramStringARB glGetVertexAttribdvARB
glGetVertexAttribfvARB glGetVertexAttribivARB glGetVertexAttribPointervARB glIsProgramARB glBindBufferARB glDeleteBuffersARB glGenBuffersARB glIsBufferARB glBufferDataARB glBufferSubDataARB
glGetBufferSubDataARB glMapBufferARB glUnmapBufferARB glGetBufferParameterivARB glGetBufferPointervARB glGenQueriesARB glDeleteQueriesARB glIsQueryARB glBeginQueryARB glEndQueryARB
glGetQueryivARB glGetQueryObjectivARB glGetQueryObjectuivARB glDeleteObjectARB glGetHandleARB glDetachObjectARB glCreateShaderObjectARB glShaderSourceARB glCompileShaderARB glCreateProgramObjectARB
glAttachObjectARB glLinkProgramARB glUseProgramObjectARB glValidateProgramARB glUniform1fARB glUniform2fARB glUniform3fARB glUniform4fARB glUniform1iARB glUniform2iARB
glUniform3iARB glUniform4iARB glUniform1fvARB glUniform2fvARB glUniform3fvARB glUniform4fvARB glUniform1ivARB glUniform2ivARB glUniform3ivARB glUniform4ivARB
glUniformMatrix2fvARB glUniformMatrix3fvARB glUniformMatrix4fvARB glGetObjectParameterfvARB glGetObjectParameterivARB glGetInfoLogARB glGetAttachedObjectsARB glGetUniformLocationARB glGetActiveUniformARB glGetUniformfvARB
glGetUniformivARB glGetShaderSourceARB glBindAttribLocationARB glGetActiveAttribARB glGetAttribLocationARB glDrawBuffersARB glClampColorARB glBlendColorEXT glPolygonOffsetEXT glTexImage3DEXT
glTexSubImage3DEXT glTexSubImage1DEXT glTexSubImage2DEXT glCopyTexImage1DEXT glCopyTexImage2DEXT glCopyTexSubImage1DEXT glCopyTexSubImage2DEXT glCopyTexSubImage3DEXT glGetHistogramEXT glGetHistogramParameterfvEXT
glGetHistogramParameterivEXT glGetMinmaxEXT glGetMinmaxParameterfvEXT glGetMinmaxParameterivEXT glHistogramEXT glMinmaxEXT glResetHistogramEXT glResetMinmaxEXT glConvolutionFilter1DEXT glConvolutionFilter2DEXT
glConvolutionParameterfEXT glConvolutionParameterfvEXT glConvolutionParameteriEXT glConvolutionParameterivEXT glCopyConvolutionFilter1DEXT glCopyConvolutionFilter2DEXT glGetConvolutionFilterEXT glGetConvolutionParameterfvEXT glGetConvolutionParameterivEXT glGetSeparableFilterEXT
glSeparableFilter2DEXT glColorTableSGI glColorTableParameterfvSGI glColorTableParameterivSGI glCopyColorTableSGI glGetColorTableSGI glGetColorTableParameterfvSGI glGetColorTableParameterivSGI glPixelTexGenSGIX glPixelTexGenParameterivSGIS
glPixelTexGenParameterfvSGIS glAreTexturesResidentEXT glBindTextureEXT glDeleteTexturesEXT glGenTexturesEXT glIsTextureEXT glPrioritizeTexturesEXT glSampleMaskSGIS glSamplePatternSGIS glArrayElementEXT
glColorPointerEXT glDrawArraysEXT glEdgeFlagPointerEXT glGetPointervEXT glIndexPointerEXT glNormalPointerEXT glTexCoordPointerEXT glVertexPointerEXT glBlendEquationEXT glPointParameterfEXT
glPointParameterfvEXT glPointParameterfSGIS glPointParameterfvSGIS glFrameZoomSGIX glTagSampleBufferSGIX glFlushRasterSGIX glColorSubTableEXT glCopyColorSubTableEXT glHintPGI glColorTableEXT
glGetColorTableEXT glGetColorTableParameterivEXT glGetColorTableParameterfvEXT glIndexMaterialEXT glIndexFuncEXT glLockArraysEXT glUnlockArraysEXT glDrawRangeElementsEXT glApplyTextureEXT glTextureLightEXT
glTextureMaterialEXT glPixelTransformParameteriEXT glPixelTransformParameterfEXT glPixelTransformParameterivEXT glPixelTransformParameterfvEXT glSecondaryColor3bEXT glSecondaryColor3bvEXT glSecondaryColor3dEXT glSecondaryColor3dvEXT glSecondaryColor3fEXT
glSecondaryColor3fvEXT glSecondaryColor3iEXT glSecondaryColor3ivEXT glSecondaryColor3sEXT glSecondaryColor3svEXT glSecondaryColor3ubEXT glSecondaryColor3ubvEXT glSecondaryColor3uiEXT glSecondaryColor3uivEXT glSecondaryColor3usEXT
glSecondaryColor3usvEXT glSecondaryColorPointerEXT glTextureNormalEXT glMultiDrawArraysEXT glMultiDrawElementsEXT glFogCoordfEXT glFogCoordfvEXT glFogCoorddEXT glFogCoorddvEXT glFogCoordPointerEXT
glTangent3bEXT glTangent3dEXT glTangent3fEXT glTangent3iEXT glTangent3sEXT glBinormal3bEXT glBinormal3dEXT glBinormal3fEXT glBinormal3iEXT glBinormal3sEXT
glFinishTextureSUNX glGlobalAlphaFactorbSUN glGlobalAlphaFactorsSUN glGlobalAlphaFactoriSUN glGlobalAlphaFactorfSUN glGlobalAlphaFactordSUN glGlobalAlphaFactorubSUN glGlobalAlphaFactorusSUN glGlobalAlphaFactoruiSUN glReplacementCodeuiSUN
glReplacementCodeusSUN glReplacementCodeubSUN glColor4ubVertex2fSUN glColor4ubVertex3fSUN glColor3fVertex3fSUN glNormal3fVertex3fSUN glColor4fNormal3fVertex3fSUN glTexCoord2fVertex3fSUN glTexCoord4fVertex4fSUN glTexCoord2fColor4ubVertex3fSUN
glTexCoord2fColor3fVertex3fSUN glTexCoord2fNormal3fVertex3fSUN glTexCoord2fColor4fNormal3fVertex3fSUN glTexCoord4fColor4fNormal3fVertex4fSUN glReplacementCodeuiVertex3fSUN glReplacementCodeuiColor4ubVertex3fSUN glReplacementCodeuiColor3fVertex3fSUN glReplacementCodeuiNormal3fVertex3fSUN glReplacementCodeuiColor4fNormal3fVertex3fSUN glReplacementCodeuiTexCoord2fVertex3fSUN
glReplacementCodeuiTexCoord2fNormal3fVertex3fSUN glReplacementCodeuiTexCoord2fColor4fNormal3fVertex3fSUN glBlendFuncSeparateEXT glBlendFuncSeparateINGR glVertexWeightfEXT glVertexWeightfvEXT glFlushVertexArrayRangeNV glVertexArrayRangeNV glCombinerParameterfvNV glCombinerParameterfNV
glCombinerParameterivNV glCombinerParameteriNV glCombinerInputNV glCombinerOutputNV glFinalCombinerInputNV glGetCombinerInputParameterfvNV glGetCombinerInputParameterivNV glGetCombinerOutputParameterfvNV glGetCombinerOutputParameterivNV glGetFinalCombinerInputParameterfvNV
glGetFinalCombinerInputParameterivNV glResizeBuffersMESA glWindowPos2dMESA glWindowPos2dvMESA glWindowPos2fMESA glWindowPos2fvMESA glWindowPos2iMESA glWindowPos2ivMESA glWindowPos2sMESA glWindowPos2svMESA
glWindowPos3dMESA glWindowPos3dvMESA glWindowPos3fMESA glWindowPos3fvMESA glWindowPos3iMESA glWindowPos3ivMESA glWindowPos3sMESA glWindowPos3svMESA glWindowPos4dMESA glWindowPos4fMESA
glWindowPos4iMESA glWindowPos4sMESA glTbufferMask3DFX glSampleMaskEXT glSamplePatternEXT glTextureColorMaskSGIS glDeleteFencesNV glGenFencesNV glIsFenceNV glTestFenceNV
glGetFenceivNV glFinishFenceNV glSetFenceNV glCombinerStageParameterfvNV glGetCombinerStageParameterfvNV glAreProgramsResidentNV glBindProgramNV glDeleteProgramsNV glExecuteProgramNV glGenProgramsNV
glGetProgramParameterdvNV glGetProgramParameterfvNV glGetProgramivNV glGetProgramStringNV glGetTrackMatrixivNV glGetVertexAttribdvNV glGetVertexAttribfvNV glGetVertexAttribivNV glGetVertexAttribPointervNV glIsProgramNV
glLoadProgramNV glProgramParameter4dNV glProgramParameter4dvNV glProgramParameter4fNV glProgramParameter4fvNV glProgramParameters4dvNV glProgramParameters4fvNV glRequestResidentProgramsNV glTrackMatrixNV glVertexAttribPointerNV
glVertexAttrib1dNV glVertexAttrib1dvNV glVertexAttrib1fNV glVertexAttrib1fvNV glVertexAttrib1sNV glVertexAttrib1svNV glVertexAttrib2dNV glVertexAttrib2dvNV glVertexAttrib2fNV glVertexAttrib2fvNV
glVertexAttrib2sNV glVertexAttrib2svNV glVertexAttrib3dNV glVertexAttrib3dvNV glVertexAttrib3fNV glVertexAttrib3fvNV glVertexAttrib3sNV glVertexAttrib3svNV glVertexAttrib4dNV glVertexAttrib4dvNV
glVertexAttrib4fNV glVertexAttrib4fvNV glVertexAttrib4sNV glVertexAttrib4svNV glVertexAttrib4ubNV glVertexAttrib4ubvNV glVertexAttribs1dvNV glVertexAttribs1fvNV glVertexAttribs1svNV glVertexAttribs2dvNV
glVertexAttribs2fvNV glVertexAttribs2svNV glVertexAttribs3dvNV glVertexAttribs3fvNV glVertexAttribs3svNV glVertexAttribs4dvNV glVertexAttribs4fvNV glVertexAttribs4svNV glVertexAttribs4ubvNV glTexBumpParameterivATI
glTexBumpParameterfvATI glGetTexBumpParameterivATI glGetTexBumpParameterfvATI glGenFragmentShadersATI glBindFragmentShaderATI glDeleteFragmentShaderATI glBeginFragmentShaderATI glEndFragmentShaderATI glPassTexCoordATI glSampleMapATI
glColorFragmentOp1ATI glColorFragmentOp2ATI glColorFragmentOp3ATI glAlphaFragmentOp1ATI glAlphaFragmentOp2ATI glAlphaFragmentOp3ATI glSetFragmentShaderConstantATI glPNTrianglesiATI glPNTrianglesfATI glNewObjectBufferATI
glIsObjectBufferATI glUpdateObjectBufferATI glGetObjectBufferfvATI glGetObjectBufferivATI glFreeObjectBufferATI glArrayObjectATI glGetArrayObjectfvATI glGetArrayObjectivATI glVariantArrayObjectATI glGetVariantArrayObjectfvATI
glGetVariantArrayObjectivATI glVertexStream1sATI glVertexStream1svATI glVertexStream1iATI glVertexStream1ivATI glVertexStream1fATI glVertexStream1fvATI glVertexStream1dATI glVertexStream1dvATI glVertexStream2sATI
glVertexStream2svATI glVertexStream2iATI glVertexStream2ivATI glVertexStream2fATI glVertexStream2fvATI glVertexStream2dATI glVertexStream2dvATI glVertexStream3sATI glVertexStream3svATI glVertexStream3iATI
glVertexStream3ivATI glVertexStream3fATI glVertexStream3fvATI glVertexStream3dATI glVertexStream3dvATI glVertexStream4sATI glVertexStream4svATI glVertexStream4iATI glVertexStream4ivATI glVertexStream4fATI
glVertexStream4fvATI glVertexStream4dATI glVertexStream4dvATI glNormalStream3bATI glNormalStream3bvATI glNormalStream3sATI glNormalStream3svATI glNormalStream3iATI glNormalStream3ivATI glNormalStream3fATI
glNormalStream3fvATI glNormalStream3dATI glNormalStream3dvATI glClientActiveVertexStreamATI glVertexBlendEnviATI glVertexBlendEnvfATI glElementPointerATI glDrawElementArrayATI glDrawRangeElementArrayATI glDrawMeshArraysSUN
glGenOcclusionQueriesNV glDeleteOcclusionQueriesNV glIsOcclusionQueryNV glBeginOcclusionQueryNV glEndOcclusionQueryNV glGetOcclusionQueryivNV glGetOcclusionQueryuivNV glPointParameteriNV glPointParameterivNV glActiveStencilFaceEXT
glDrawBuffersATI glProgramNamedParameter4fNV glProgramNamedParameter4dNV glProgramNamedParameter4fvNV glProgramNamedParameter4dvNV glGetProgramNamedParameterfvNV glGetProgramNamedParameterdvNV glVertex2hNV glVertex2hvNV glVertex3hNV
glVertex3hvNV glVertex4hNV glVertex4hvNV glNormal3hNV glNormal3hvNV glColor3hNV glColor3hvNV glColor4hNV glColor4hvNV glTexCoord1hNV
glTexCoord1hvNV glTexCoord2hNV glTexCoord2hvNV glTexCoord3hNV glTexCoord3hvNV glTexCoord4hNV glTexCoord4hvNV glMultiTexCoord1hNV glMultiTexCoord1hvNV glMultiTexCoord2hNV
glMultiTexCoord2hvNV glMultiTexCoord3hNV glMultiTexCoord3hvNV glMultiTexCoord4hNV glMultiTexCoord4hvNV glFogCoordhNV glFogCoordhvNV glSecondaryColor3hNV glSecondaryColor3hvNV glVertexWeighthNV
glVertexWeighthvNV glVertexAttrib1hNV glVertexAttrib1hvNV glVertexAttrib2hNV glVertexAttrib2hvNV glVertexAttrib3hNV glVertexAttrib3hvNV glVertexAttrib4hNV glVertexAttrib4hvNV glVertexAttribs1hvNV
glVertexAttribs2hvNV glVertexAttribs3hvNV glVertexAttribs4hvNV glPixelDataRangeNV glFlushPixelDataRangeNV glPrimitiveRestartNV glPrimitiveRestartIndexNV glMapObjectBufferATI glUnmapObjectBufferATI glStencilOpSeparateATI
glStencilFuncSeparateATI glVertexAttribArrayObjectATI glGetVertexAttribArrayObjectfvATI glGetVertexAttribArrayObjectivATI glDepthBoundsEXT glBlendEquationSeparateEXT glIsRenderbufferEXT glBindRenderbufferEXT glDeleteRenderbuffersEXT glGenRenderbuffersEXT
glRenderbufferStorageEXT glGetRenderbufferParameterivEXT glIsFramebufferEXT glBindFramebufferEXT glDeleteFramebuffersEXT glGenFramebuffersEXT glCheckFramebufferStatusEXT glFramebufferTexture1DEXT glFramebufferTexture2DEXT glFramebufferTexture3DEXT
glFramebufferRenderbufferEXT glGetFramebufferAttachmentParameterivEXT glGenerateMipmapEXT glStencilClearTagEXT glBlitFramebufferEXT glRenderbufferStorageMultisampleEXT glGetQueryObjecti64vEXT glGetQueryObjectui64vEXT glProgramEnvParameters4fvEXT glProgramLocalParameters4fvEXT
glProgramLocalParameterI4iNV glProgramLocalParameterI4ivNV glProgramLocalParametersI4ivNV glProgramLocalParameterI4uiNV glProgramLocalParameterI4uivNV glProgramLocalParametersI4uivNV glProgramEnvParameterI4iNV glProgramEnvParameterI4ivNV glProgramEnvParametersI4ivNV glProgramEnvParameterI4uiNV
glProgramEnvParameterI4uivNV glProgramEnvParametersI4uivNV glGetProgramLocalParameterIivNV glGetProgramLocalParameterIuivNV glGetProgramEnvParameterIivNV glGetProgramEnvParameterIuivNV glProgramVertexLimitNV glFramebufferTextureEXT glFramebufferTextureLayerEXT glFramebufferTextureFaceEXT
glProgramParameteriEXT glVertexAttribI1iEXT glVertexAttribI2iEXT glVertexAttribI3iEXT glVertexAttribI4iEXT glVertexAttribI1uiEXT glVertexAttribI2uiEXT glVertexAttribI3uiEXT glVertexAttribI4uiEXT glVertexAttribI1ivEXT
glVertexAttribI2ivEXT glVertexAttribI3ivEXT glVertexAttribI4ivEXT glVertexAttribI1uivEXT glVertexAttribI2uivEXT glVertexAttribI3uivEXT glVertexAttribI4uivEXT glVertexAttribI4bvEXT glVertexAttribI4svEXT glVertexAttribI4ubvEXT
glVertexAttribI4usvEXT glVertexAttribIPointerEXT glGetVertexAttribIivEXT glGetVertexAttribIuivEXT glGetUniformuivEXT glBindFragDataLocationEXT glGetFragDataLocationEXT glUniform1uiEXT glUniform2uiEXT glUniform3uiEXT
glUniform4uiEXT glUniform1uivEXT glUniform2uivEXT glUniform3uivEXT glUniform4uivEXT glDrawArraysInstancedEXT glDrawElementsInstancedEXT glTexBufferEXT glDepthRangedNV glClearDepthdNV
glDepthBoundsdNV glRenderbufferStorageMultisampleCoverageNV glProgramBufferParametersfvNV glProgramBufferParametersIivNV glProgramBufferParametersIuivNV glColorMaskIndexedEXT glGetBooleanIndexedvEXT glGetIntegerIndexedvEXT glEnableIndexedEXT glDisableIndexedEXT
glIsEnabledIndexedEXT glBeginTransformFeedbackNV glEndTransformFeedbackNV glTransformFeedbackAttribsNV glBindBufferRangeNV glBindBufferOffsetNV glBindBufferBaseNV glTransformFeedbackVaryingsNV glActiveVaryingNV glGetVaryingLocationNV
glGetActiveVaryingNV glGetTransformFeedbackVaryingNV glUniformBufferEXT glGetUniformBufferSizeEXT glGetUniformOffsetEXT glTexParameterIivEXT glTexParameterIuivEXT glGetTexParameterIivEXT glGetTexParameterIuivEXT glClearColorIiEXT
glClearColorIuiEXT glXChooseVisual glXCopyContext glXCreateContext glXCreateGLXPixmap glXDestroyContext glXDestroyGLXPixmap glXGetConfig glXGetCurrentContext glXGetCurrentDrawable
glXIsDirect glXMakeCurrent glXQueryExtension glXQueryVersion glXSwapBuffers glXUseXFont glXWaitGL glXWaitX glXGetClientString glXQueryServerString
glXQueryExtensionsString glXGetFBConfigs glXChooseFBConfig glXGetFBConfigAttrib glXGetVisualFromFBConfig glXCreateWindow glXDestroyWindow glXCreatePixmap glXDestroyPixmap glXCreatePbuffer
glXDestroyPbuffer glXQueryDrawable glXCreateNewContext glXMakeContextCurrent glXGetCurrentReadDrawable glXGetCurrentDisplay glXQueryContext glXSelectEvent glXGetSelectedEvent glXGetProcAddress
glXGetProcAddressARB glXAllocateMemoryNV glXFreeMemoryNV glXJoinSwapGroupNV glXBindSwapBarrierNV glXQuerySwapGroupNV glXQueryMaxSwapGroupsNV glXQueryFrameCountNV glXResetFrameCountNV glXSwapIntervalSGI
glXGetVideoSyncSGI glXWaitVideoSyncSGI glXGetFBConfigAttribSGIX glXChooseFBConfigSGIX glXCreateGLXPixmapWithConfigSGIX glXCreateContextWithConfigSGIX glXGetVisualFromFBConfigSGIX glXGetFBConfigFromVisualSGIX glXCreateGLXPbufferSGIX glXDestroyGLXPbufferSGIX
glXQueryGLXPbufferSGIX glXSelectEventSGIX glXGetSelectedEventSGIX glXSet3DfxModeMESA glXBindTexImageEXT glXReleaseTexImageEXT wglSwapBuffers wglDescribePixelFormat wglChoosePixelFormat wglCopyContext
wglCreateContext wglCreateLayerContext wglDeleteContext wglGetCurrentContext wglGetCurrentDC wglGetProcAddress wglMakeCurrent wglShareLists wglUseFontBitmapsA wglUseFontBitmapsW
wglUseFontOutlinesA wglUseFontOutlinesW wglDescribeLayerPlane wglSetLayerPaletteEntries wglGetLayerPaletteEntries wglRealizeLayerPalette wglSwapLayerBuffers wglSwapMultipleBuffers wglCreateBufferRegionARB wglDeleteBufferRegionARB
wglSaveBufferRegionARB wglRestoreBufferRegionARB wglGetExtensionsStringARB wglGetPixelFormatAttribivARB wglGetPixelFormatAttribfvARB wglChoosePixelFormatARB wglMakeContextCurrentARB wglGetCurrentReadDCARB wglCreatePbufferARB wglGetPbufferDCARB
wglReleasePbufferDCARB wglDestroyPbufferARB wglQueryPbufferARB wglBindTexImageARB wglReleaseTexImageARB wglSetPbufferAttribARB wglCreateDisplayColorTableEXT wglLoadDisplayColorTableEXT wglBindDisplayColorTableEXT wglDestroyDisplayColorTableEXT
wglGetExtensionsStringEXT wglMakeContextCurrentEXT wglGetCurrentReadDCEXT wglCreatePbufferEXT wglGetPbufferDCEXT wglReleasePbufferDCEXT wglDestroyPbufferEXT wglQueryPbufferEXT wglGetPixelFormatAttribivEXT wglGetPixelFormatAttribfvEXT
wglChoosePixelFormatEXT wglSwapIntervalEXT wglGetSwapIntervalEXT wglAllocateMemoryNV wglFreeMemoryNV QVRaiseWindow QVGetDisplayName QVGetXState QVCoordsServerToClient QVCoordsClientToServer
QVGetWindowSize QVControlOverloads QVInvalidateDrawable QVControlDebugging QVBandwidthTest QVCommand
""".split()

STATEFUL = [
    'glAreTexturesResident', 'glBitmap', 'glColorPointer', 'glCopyPixels', 'glDrawArrays', 'glDrawElements', 'glDrawPixels', 'glEdgeFlagPointer',
    'glEndList', 'glFeedbackBuffer', 'glGetBooleanv', 'glGetClipPlane', 'glGetDoublev', 'glGetError', 'glGetFloatv', 'glGetIntegerv',
    'glGetLightfv', 'glGetLightiv', 'glGetMapdv', 'glGetMapfv', 'glGetMapiv', 'glGetMaterialfv', 'glGetMaterialiv', 'glGetPixelMapfv',
    'glGetPixelMapuiv', 'glGetPixelMapusv', 'glGetPolygonStipple', 'glGetString', 'glGetTexEnvfv', 'glGetTexEnviv', 'glGetTexGendv', 'glGetTexGenfv',
    'glGetTexGeniv', 'glGetTexImage', 'glGetTexLevelParameterfv', 'glGetTexLevelParameteriv', 'glGetTexParameterfv', 'glGetTexParameteriv', 'glIndexPointer', 'glIsEnabled',
    'glNewList', 'glNormalPointer', 'glPixelMapfv', 'glPixelMapuiv', 'glPixelMapusv', 'glPolygonStipple', 'glReadPixels', 'glRenderMode',
    'glSelectBuffer', 'glTexCoordPointer', 'glTexImage1D', 'glTexImage2D', 'glTexSubImage1D', 'glTexSubImage2D', 'glVertexPointer', 'glViewport',
    'glDrawRangeElements', 'glColorTable', 'glColorSubTable', 'glConvolutionFilter1D', 'glConvolutionFilter2D', 'glGetConvolutionFilter', 'glGetSeparableFilter', 'glSeparableFilter2D',
    'glGetHistogram', 'glGetMinmax', 'glTexImage3D', 'glTexSubImage3D', 'glClientActiveTexture', 'glCompressedTexImage3D', 'glCompressedTexImage2D', 'glCompressedTexImage1D',
    'glCompressedTexSubImage3D', 'glCompressedTexSubImage2D', 'glCompressedTexSubImage1D', 'glGetCompressedTexImage', 'glFogCoordPointer', 'glSecondaryColorPointer', 'glWindowPos2d', 'glWindowPos2dv',
    'glWindowPos2fv', 'glWindowPos2iv', 'glWindowPos2sv', 'glWindowPos3d', 'glWindowPos3dv', 'glWindowPos3fv', 'glWindowPos3iv', 'glWindowPos3sv',
    'glGenQueries', 'glDeleteQueries', 'glBeginQuery', 'glGetQueryiv', 'glGetQueryObjectiv', 'glGetQueryObjectuiv', 'glBindBuffer', 'glGenBuffers',
    'glBufferData', 'glBufferSubData', 'glGetBufferSubData', 'glMapBuffer', 'glGetBufferParameteriv', 'glAttachShader', 'glBindAttribLocation', 'glCompileShader',
    'glCreateProgram', 'glCreateShader', 'glDeleteProgram', 'glDeleteShader', 'glDetachShader', 'glGetActiveAttrib', 'glGetActiveUniform', 'glGetAttachedShaders',
    'glGetAttribLocation', 'glGetProgramiv', 'glGetProgramInfoLog', 'glGetShaderiv', 'glGetShaderInfoLog', 'glGetShaderSource', 'glGetUniformLocation', 'glGetUniformfv',
    'glGetUniformiv', 'glGetVertexAttribdv', 'glGetVertexAttribfv', 'glGetVertexAttribiv', 'glLinkProgram', 'glShaderSource', 'glUseProgram', 'glValidateProgram',
    'glVertexAttribPointer', 'glWeightPointerARB', 'glMatrixIndexPointerARB', 'glVertexAttribPointerARB', 'glBindProgramARB', 'glDeleteProgramsARB', 'glGenProgramsARB', 'glGetProgramEnvParameterdvARB',
    'glGetProgramEnvParameterfvARB', 'glGetProgramLocalParameterdvARB', 'glGetProgramLocalParameterfvARB', 'glGetProgramivARB', 'glGetProgramStringARB', 'glVertexArrayRangeNV', 'glGetCombinerInputParameterfvNV', 'glGetCombinerInputParameterivNV',
    'glGetCombinerOutputParameterfvNV', 'glGetCombinerOutputParameterivNV', 'glGetFinalCombinerInputParameterfvNV', 'glGetFinalCombinerInputParameterivNV', 'glGetCombinerStageParameterfvNV', 'glAreProgramsResidentNV', 'glExecuteProgramNV', 'glGetTrackMatrixivNV',
    'glLoadProgramNV', 'glRequestResidentProgramsNV', 'glGetProgramNamedParameterfvNV', 'glGetProgramNamedParameterdvNV', 'glPixelDataRangeNV', 'glDeleteRenderbuffersEXT', 'glGenRenderbuffersEXT', 'glGetRenderbufferParameterivEXT',
    'glDeleteFramebuffersEXT', 'glGenFramebuffersEXT', 'glCheckFramebufferStatusEXT', 'glFramebufferRenderbufferEXT', 'glGetFramebufferAttachmentParameterivEXT', 'glGetQueryObjecti64vEXT', 'glGetQueryObjectui64vEXT', 'glGetProgramLocalParameterIivNV',
    'glGetProgramLocalParameterIuivNV', 'glGetProgramEnvParameterIivNV', 'glGetProgramEnvParameterIuivNV', 'glVertexAttribIPointerEXT', 'glGetVertexAttribIivEXT', 'glGetVertexAttribIuivEXT', 'glGetUniformuivEXT', 'glBindFragDataLocationEXT',
    'glGetFragDataLocationEXT', 'glDrawArraysInstancedEXT', 'glDrawElementsInstancedEXT', 'glGetBooleanIndexedvEXT', 'glGetIntegerIndexedvEXT', 'glIsEnabledIndexedEXT', 'glGetTexParameterIivEXT', 'glGetTexParameterIuivEXT',
    'glXChooseVisual', 'glXCopyContext', 'glXDestroyContext', 'glXGetCurrentContext', 'glXGetCurrentDrawable', 'glXQueryExtension', 'glXQueryVersion', 'glXSwapBuffers',
    'glXUseXFont', 'glXWaitGL', 'glXWaitX', 'glXGetClientString', 'glXQueryServerString', 'glXQueryExtensionsString', 'glXGetFBConfigAttrib', 'glXCreateWindow',
    'glXDestroyWindow', 'glXQueryDrawable', 'glXGetCurrentReadDrawable', 'glXGetCurrentDisplay', 'glXQueryContext', 'glXSelectEvent', 'glXGetSelectedEvent', 'glXAllocateMemoryNV',
    'glXFreeMemoryNV', 'glXSwapIntervalSGI', 'glXGetVideoSyncSGI', 'glXWaitVideoSyncSGI', 'glXSet3DfxModeMESA', 'QVRaiseWindow', 'QVGetDisplayName', 'QVInvalidateDrawable',
    'QVControlDebugging', 'QVCommand',
]

GLXCTX = [
    'glXCreateContext', 'glXCreateGLXPixmap', 'glXDestroyGLXPixmap', 'glXMakeCurrent', 'glXCreatePixmap', 'glXDestroyPixmap', 'glXCreatePbuffer', 'glXDestroyPbuffer',
    'glXCreateNewContext', 'glXMakeContextCurrent',
]

UNSUPPORTED = [
    'glGenTextures', 'glInterleavedArrays', 'glMultiDrawArrays', 'glMultiDrawElements', 'glColorPointerEXT', 'glEdgeFlagPointerEXT', 'glIndexPointerEXT', 'glNormalPointerEXT',
    'glTexCoordPointerEXT', 'glVertexPointerEXT', 'glDeleteFencesNV', 'glGenFencesNV', 'glDeleteProgramsNV', 'glGenProgramsNV', 'glVertexAttribPointerNV', 'glTexBumpParameterivATI',
    'glTexBumpParameterfvATI', 'glSetFragmentShaderConstantATI', 'glNewObjectBufferATI', 'glUpdateObjectBufferATI', 'glElementPointerATI', 'glUniform4uivEXT', 'glProgramBufferParametersfvNV', 'glProgramBufferParametersIivNV',
    'glProgramBufferParametersIuivNV', 'glTransformFeedbackAttribsNV', 'glTransformFeedbackVaryingsNV', 'glActiveVaryingNV', 'glXIsDirect', 'glXGetProcAddressARB', 'glXJoinSwapGroupNV', 'glXBindSwapBarrierNV',
    'glXQuerySwapGroupNV', 'glXQueryMaxSwapGroupsNV', 'glXQueryFrameCountNV', 'glXResetFrameCountNV', 'glXCreateGLXPixmapWithConfigSGIX', 'glXGetFBConfigFromVisualSGIX', 'glXCreateGLXPbufferSGIX', 'glXQueryGLXPbufferSGIX',
    'glXBindTexImageEXT', 'glXReleaseTexImageEXT', 'QVGetXState', 'QVCoordsServerToClient', 'QVCoordsClientToServer', 'QVGetWindowSize', 'QVControlOverloads', 'QVBandwidthTest',
]

LOCAL = [
    'glGetPointerv', 'glGetColorTable', 'glGetColorTableParameterfv', 'glGetColorTableParameteriv', 'glGetConvolutionParameterfv', 'glGetConvolutionParameteriv', 'glGetHistogramParameterfv', 'glGetHistogramParameteriv',
    'glGetMinmaxParameterfv', 'glGetMinmaxParameteriv', 'glGetBufferPointerv', 'glGetVertexAttribPointerv', 'glGetCompressedTexImageARB', 'glGetVertexAttribdvARB', 'glGetVertexAttribfvARB', 'glGetVertexAttribivARB',
    'glGetVertexAttribPointervARB', 'glGetHandleARB', 'glGetObjectParameterfvARB', 'glGetObjectParameterivARB', 'glGetInfoLogARB', 'glGetFenceivNV', 'glGetProgramParameterdvNV', 'glGetProgramParameterfvNV',
    'glGetVertexAttribdvNV', 'glGetVertexAttribfvNV', 'glGetVertexAttribivNV', 'glGetVertexAttribPointervNV', 'glGetTexBumpParameterivATI', 'glGetTexBumpParameterfvATI', 'glGetObjectBufferfvATI', 'glGetObjectBufferivATI',
    'glGetArrayObjectfvATI', 'glGetArrayObjectivATI', 'glGetVariantArrayObjectfvATI', 'glGetVariantArrayObjectivATI', 'glGetVertexAttribArrayObjectfvATI', 'glGetVertexAttribArrayObjectivATI', 'glGetVaryingLocationNV', 'glGetActiveVaryingNV',
    'glGetTransformFeedbackVaryingNV', 'glGetUniformBufferSizeEXT', 'glGetUniformOffsetEXT',
]

LOCAL1 = [
    'glXChooseFBConfig', 'glXGetVisualFromFBConfig',
]

IGNORED = [
    'glXGetConfig', 'glXGetFBConfigs',
]

DIAGNOSTIC = [
    'glXGetProcAddress',
]

# (first forwarder, last forwarder, first target): the n-th forwarder of a run
# reaches the n-th opcode from the first target.
FORWARDERS = [
    ('glWindowPos2f', 'glWindowPos2f', 'glWindowPos2d'),
    ('glWindowPos2i', 'glWindowPos2i', 'glWindowPos2d'),
    ('glWindowPos2s', 'glWindowPos2s', 'glWindowPos2d'),
    ('glWindowPos3f', 'glWindowPos3f', 'glWindowPos3d'),
    ('glWindowPos3i', 'glWindowPos3i', 'glWindowPos3d'),
    ('glWindowPos3s', 'glWindowPos3s', 'glWindowPos3d'),
    ('glCompressedTexImage3DARB', 'glCompressedTexSubImage1DARB', 'glCompressedTexImage3D'),
    ('glWindowPos2dARB', 'glWindowPos3svARB', 'glWindowPos2d'),
    ('glVertexAttrib1dARB', 'glVertexAttrib4NsvARB', 'glVertexAttrib1d'),
    ('glVertexAttrib4NubvARB', 'glVertexAttrib4usvARB', 'glVertexAttrib4Nubv'),
    ('glBindBufferARB', 'glGetBufferPointervARB', 'glBindBuffer'),
    ('glGenQueriesARB', 'glGetQueryObjectuivARB', 'glGenQueries'),
    ('glDetachObjectARB', 'glDetachObjectARB', 'glDetachShader'),
    ('glCreateShaderObjectARB', 'glCreateShaderObjectARB', 'glCreateShader'),
    ('glShaderSourceARB', 'glShaderSourceARB', 'glShaderSource'),
    ('glCompileShaderARB', 'glCreateProgramObjectARB', 'glCompileShader'),
    ('glAttachObjectARB', 'glAttachObjectARB', 'glAttachShader'),
    ('glLinkProgramARB', 'glLinkProgramARB', 'glLinkProgram'),
    ('glUseProgramObjectARB', 'glUseProgramObjectARB', 'glUseProgram'),
    ('glValidateProgramARB', 'glValidateProgramARB', 'glValidateProgram'),
    ('glUniform1fARB', 'glUniformMatrix4fvARB', 'glUniform1f'),
    ('glGetAttachedObjectsARB', 'glGetAttachedObjectsARB', 'glGetAttachedShaders'),
    ('glGetUniformLocationARB', 'glGetUniformLocationARB', 'glGetUniformLocation'),
    ('glGetActiveUniformARB', 'glGetActiveUniformARB', 'glGetActiveUniform'),
    ('glGetUniformfvARB', 'glGetUniformivARB', 'glGetUniformfv'),
    ('glGetShaderSourceARB', 'glGetShaderSourceARB', 'glGetShaderSource'),
    ('glBindAttribLocationARB', 'glBindAttribLocationARB', 'glBindAttribLocation'),
    ('glGetActiveAttribARB', 'glGetActiveAttribARB', 'glGetActiveAttrib'),
    ('glGetAttribLocationARB', 'glGetAttribLocationARB', 'glGetAttribLocation'),
    ('glDrawBuffersARB', 'glDrawBuffersARB', 'glDrawBuffers'),
    ('glBlendColorEXT', 'glBlendColorEXT', 'glBlendColor'),
    ('glPolygonOffsetEXT', 'glPolygonOffsetEXT', 'glPolygonOffset'),
    ('glTexImage3DEXT', 'glTexSubImage3DEXT', 'glTexImage3D'),
    ('glTexSubImage1DEXT', 'glTexSubImage2DEXT', 'glTexSubImage1D'),
    ('glCopyTexImage1DEXT', 'glCopyTexSubImage2DEXT', 'glCopyTexImage1D'),
    ('glCopyTexSubImage3DEXT', 'glCopyTexSubImage3DEXT', 'glCopyTexSubImage3D'),
    ('glGetHistogramEXT', 'glResetMinmaxEXT', 'glGetHistogram'),
    ('glConvolutionFilter1DEXT', 'glSeparableFilter2DEXT', 'glConvolutionFilter1D'),
    ('glColorTableSGI', 'glGetColorTableParameterivSGI', 'glColorTable'),
    ('glAreTexturesResidentEXT', 'glAreTexturesResidentEXT', 'glAreTexturesResident'),
    ('glBindTextureEXT', 'glBindTextureEXT', 'glBindTexture'),
    ('glDeleteTexturesEXT', 'glDeleteTexturesEXT', 'glDeleteTextures'),
    ('glGenTexturesEXT', 'glGenTexturesEXT', 'glGenTextures'),
    ('glIsTextureEXT', 'glIsTextureEXT', 'glIsTexture'),
    ('glPrioritizeTexturesEXT', 'glPrioritizeTexturesEXT', 'glPrioritizeTextures'),
    ('glDrawArraysEXT', 'glDrawArraysEXT', 'glDrawArrays'),
    ('glGetPointervEXT', 'glGetPointervEXT', 'glGetPointerv'),
    ('glBlendEquationEXT', 'glBlendEquationEXT', 'glBlendEquation'),
    ('glPointParameterfEXT', 'glPointParameterfvEXT', 'glPointParameterf'),
    ('glPointParameterfSGIS', 'glPointParameterfvSGIS', 'glPointParameterf'),
    ('glColorSubTableEXT', 'glCopyColorSubTableEXT', 'glColorSubTable'),
    ('glColorTableEXT', 'glColorTableEXT', 'glColorTable'),
    ('glGetColorTableEXT', 'glGetColorTableEXT', 'glGetColorTable'),
    ('glGetColorTableParameterivEXT', 'glGetColorTableParameterivEXT', 'glGetColorTableParameteriv'),
    ('glGetColorTableParameterfvEXT', 'glGetColorTableParameterfvEXT', 'glGetColorTableParameterfv'),
    ('glDrawRangeElementsEXT', 'glDrawRangeElementsEXT', 'glDrawRangeElements'),
    ('glSecondaryColor3bEXT', 'glSecondaryColorPointerEXT', 'glSecondaryColor3b'),
    ('glMultiDrawArraysEXT', 'glMultiDrawElementsEXT', 'glMultiDrawArrays'),
    ('glFogCoordfEXT', 'glFogCoordPointerEXT', 'glFogCoordf'),
    ('glWindowPos2dMESA', 'glWindowPos3svMESA', 'glWindowPos2d'),
    ('glGetProgramivNV', 'glGetProgramStringNV', 'glGetProgramivARB'),
    ('glVertexAttrib1dNV', 'glVertexAttrib3svNV', 'glVertexAttrib1d'),
    ('glVertexAttrib4dNV', 'glVertexAttrib4fvNV', 'glVertexAttrib4d'),
    ('glVertexAttrib4sNV', 'glVertexAttrib4svNV', 'glVertexAttrib4s'),
    ('glVertexAttrib4ubvNV', 'glVertexAttrib4ubvNV', 'glVertexAttrib4ubv'),
    ('glGenOcclusionQueriesNV', 'glIsOcclusionQueryNV', 'glGenQueries'),
    ('glGetOcclusionQueryivNV', 'glGetOcclusionQueryuivNV', 'glGetQueryObjectiv'),
    ('glDrawBuffersATI', 'glDrawBuffersATI', 'glDrawBuffers'),
    ('glXGetFBConfigAttribSGIX', 'glXGetFBConfigAttribSGIX', 'glXGetFBConfigAttrib'),
    ('glXChooseFBConfigSGIX', 'glXChooseFBConfigSGIX', 'glXChooseFBConfig'),
    ('glXCreateContextWithConfigSGIX', 'glXCreateContextWithConfigSGIX', 'glXCreateNewContext'),
    ('glXGetVisualFromFBConfigSGIX', 'glXGetVisualFromFBConfigSGIX', 'glXGetVisualFromFBConfig'),
    ('glXDestroyGLXPbufferSGIX', 'glXDestroyGLXPbufferSGIX', 'glXDestroyPbuffer'),
    ('glXSelectEventSGIX', 'glXGetSelectedEventSGIX', 'glXSelectEvent'),
]

# Argument bytes after the opcode of the fixed-size commands, for the
# cross-check; a pair gives the 4-byte and the 8-byte pointer width.
WIRE_BYTES = {
    'glEnd': 0,
    'glFinish': 0,
    'glFlush': 0,
    'glInitNames': 0,
    'glLoadIdentity': 0,
    'glPopAttrib': 0,
    'glPopClientAttrib': 0,
    'glPopMatrix': 0,
    'glPopName': 0,
    'glPushMatrix': 0,
    'glDepthMask': 1,
    'glEdgeFlag': 1,
    'glEdgeFlagv': 1,
    'glIndexub': 1,
    'glIndexubv': 1,
    'glIndexs': 2,
    'glIndexsv': 2,
    'glColor3b': 3,
    'glColor3bv': 3,
    'glColor3ub': 3,
    'glColor3ubv': 3,
    'glNormal3b': 3,
    'glNormal3bv': 3,
    'glArrayElement': 4,
    'glBegin': 4,
    'glCallList': 4,
    'glClear': 4,
    'glClearIndex': 4,
    'glClearStencil': 4,
    'glColor4b': 4,
    'glColor4bv': 4,
    'glColor4ub': 4,
    'glColor4ubv': 4,
    'glColorMask': 4,
    'glCullFace': 4,
    'glDepthFunc': 4,
    'glDisable': 4,
    'glDisableClientState': 4,
    'glDrawBuffer': 4,
    'glEnable': 4,
    'glEnableClientState': 4,
    'glEvalCoord1f': 4,
    'glEvalCoord1fv': 4,
    'glEvalPoint1': 4,
    'glFrontFace': 4,
    'glGenLists': 4,
    'glIndexMask': 4,
    'glIndexf': 4,
    'glIndexfv': 4,
    'glIndexi': 4,
    'glIndexiv': 4,
    'glIsList': 4,
    'glIsTexture': 4,
    'glLineWidth': 4,
    'glListBase': 4,
    'glLoadName': 4,
    'glLogicOp': 4,
    'glMatrixMode': 4,
    'glPassThrough': 4,
    'glPointSize': 4,
    'glPushAttrib': 4,
    'glPushClientAttrib': 4,
    'glPushName': 4,
    'glRasterPos2s': 4,
    'glRasterPos2sv': 4,
    'glReadBuffer': 4,
    'glColor3s': 6,
    'glColor3sv': 6,
    'glColor3us': 6,
    'glColor3usv': 6,
    'glLineStipple': 6,
    'glNormal3s': 6,
    'glNormal3sv': 6,
    'glRasterPos3s': 6,
    'glRasterPos3sv': 6,
    'glAccum': 8,
    'glAlphaFunc': 8,
    'glBindTexture': 8,
    'glBlendFunc': 8,
    'glClearDepth': 8,
    'glColor4s': 8,
    'glColor4sv': 8,
    'glColor4us': 8,
    'glColor4usv': 8,
    'glColorMaterial': 8,
    'glDeleteLists': 8,
    'glEvalCoord1d': 8,
    'glEvalCoord1dv': 8,
    'glEvalCoord2f': 8,
    'glEvalCoord2fv': 8,
    'glEvalPoint2': 8,
    'glFogf': 8,
    'glFogi': 8,
    'glHint': 8,
    'glIndexd': 8,
    'glIndexdv': 8,
    'glLightModelf': 8,
    'glLightModeli': 8,
    'glPixelStoref': 8,
    'glPixelStorei': 8,
    'glPixelTransferf': 8,
    'glPixelTransferi': 8,
    'glPixelZoom': 8,
    'glPolygonMode': 8,
    'glPolygonOffset': 8,
    'glRasterPos2f': 8,
    'glRasterPos2fv': 8,
    'glRasterPos2i': 8,
    'glRasterPos2iv': 8,
    'glRasterPos4s': 8,
    'glRasterPos4sv': 8,
    'glRects': 8,
    'glRectsv': 8,
    'glColor3f': 12,
    'glColor3fv': 12,
    'glColor3i': 12,
    'glColor3iv': 12,
    'glColor3ui': 12,
    'glColor3uiv': 12,
    'glEvalMesh1': 12,
    'glLightf': 12,
    'glLighti': 12,
    'glMapGrid1f': 12,
    'glMaterialf': 12,
    'glMateriali': 12,
    'glNormal3f': 12,
    'glNormal3fv': 12,
    'glNormal3i': 12,
    'glNormal3iv': 12,
    'glRasterPos3f': 12,
    'glRasterPos3fv': 12,
    'glRasterPos3i': 12,
    'glRasterPos3iv': 12,
    'glScalef': 12,
    'glClearAccum': 16,
    'glClearColor': 16,
    'glColor4f': 16,
    'glColor4fv': 16,
    'glColor4i': 16,
    'glColor4iv': 16,
    'glColor4ui': 16,
    'glColor4uiv': 16,
    'glDepthRange': 16,
    'glEvalCoord2d': 16,
    'glEvalCoord2dv': 16,
    'glRasterPos2d': 16,
    'glRasterPos2dv': 16,
    'glRasterPos4f': 16,
    'glRasterPos4fv': 16,
    'glRasterPos4i': 16,
    'glRasterPos4iv': 16,
    'glRectf': 16,
    'glRectfv': 16,
    'glRecti': 16,
    'glRectiv': 16,
    'glRotatef': 16,
    'glScissor': 16,
    'glEvalMesh2': 20,
    'glMapGrid1d': 20,
    'glColor3d': 24,
    'glColor3dv': 24,
    'glCopyTexSubImage1D': 24,
    'glMapGrid2f': 24,
    'glNormal3d': 24,
    'glNormal3dv': 24,
    'glRasterPos3d': 24,
    'glRasterPos3dv': 24,
    'glScaled': 24,
    'glCopyTexImage1D': 28,
    'glColor4d': 32,
    'glColor4dv': 32,
    'glCopyTexImage2D': 32,
    'glCopyTexSubImage2D': 32,
    'glRasterPos4d': 32,
    'glRasterPos4dv': 32,
    'glRectd': 32,
    'glRectdv': 32,
    'glRotated': 32,
    'glClipPlane': 36,
    'glMapGrid2d': 40,
    'glFrustum': 48,
    'glOrtho': 48,
    'glLoadMatrixf': 64,
    'glMultMatrixf': 64,
    'glLoadMatrixd': 128,
    'glMultMatrixd': 128,
    'glShadeModel': 4,
    'glStencilFunc': 12,
    'glStencilMask': 4,
    'glStencilOp': 12,
    'glTexCoord1d': 8,
    'glTexCoord2d': 16,
    'glTexCoord3d': 24,
    'glTexCoord4d': 32,
    'glTexCoord1f': 4,
    'glTexCoord2f': 8,
    'glTexCoord3f': 12,
    'glTexCoord4f': 16,
    'glTexCoord1i': 4,
    'glTexCoord2i': 8,
    'glTexCoord3i': 12,
    'glTexCoord4i': 16,
    'glTexCoord1s': 2,
    'glTexCoord2s': 4,
    'glTexCoord3s': 6,
    'glTexCoord4s': 8,
    'glTexEnvf': 12,
    'glTexEnvi': 12,
    'glTexGend': 16,
    'glTexGenf': 12,
    'glTexGeni': 12,
    'glTexParameterf': 12,
    'glTexParameteri': 12,
    'glTranslated': 24,
    'glTranslatef': 12,
    'glVertex2d': 16,
    'glVertex3d': 24,
    'glVertex4d': 32,
    'glVertex2f': 8,
    'glVertex3f': 12,
    'glVertex4f': 16,
    'glVertex2i': 8,
    'glVertex3i': 12,
    'glVertex4i': 16,
    'glVertex2s': 4,
    'glVertex3s': 6,
    'glVertex4s': 8,
    'glTexEnvfv': 1,
    'glTexEnviv': 1,
    'glTexGendv': 1,
    'glTexGenfv': 1,
    'glTexGeniv': 1,
    'glTexParameterfv': 4,
    'glTexParameteriv': 4,
    'glBlendColor': 16,
    'glBlendEquation': 4,
    'glColorTableParameterfv': 24,
    'glColorTableParameteriv': 24,
    'glCopyColorTable': 20,
    'glCopyColorSubTable': 20,
    'glConvolutionParameterf': 12,
    'glConvolutionParameteri': 12,
    'glCopyConvolutionFilter1D': 20,
    'glCopyConvolutionFilter2D': 24,
    'glHistogram': 13,
    'glMinmax': 9,
    'glResetHistogram': 4,
    'glResetMinmax': 4,
    'glCopyTexSubImage3D': 36,
    'glActiveTexture': 4,
    'glMultiTexCoord1d': 12,
    'glMultiTexCoord2d': 20,
    'glMultiTexCoord3d': 28,
    'glMultiTexCoord4d': 36,
    'glMultiTexCoord1f': 8,
    'glMultiTexCoord2f': 12,
    'glMultiTexCoord3f': 16,
    'glMultiTexCoord4f': 20,
    'glMultiTexCoord1i': 8,
    'glMultiTexCoord2i': 12,
    'glMultiTexCoord3i': 16,
    'glMultiTexCoord4i': 20,
    'glMultiTexCoord1s': 6,
    'glMultiTexCoord2s': 8,
    'glMultiTexCoord3s': 10,
    'glMultiTexCoord4s': 12,
    'glLoadTransposeMatrixf': 64,
    'glMultTransposeMatrixf': 64,
    'glLoadTransposeMatrixd': 128,
    'glMultTransposeMatrixd': 128,
    'glSampleCoverage': 5,
    'glBlendFuncSeparate': 16,
    'glFogCoordf': 4,
    'glFogCoordfv': 4,
    'glFogCoordd': 8,
    'glFogCoorddv': 8,
    'glPointParameterf': 8,
    'glPointParameteri': 8,
    'glSecondaryColor3b': 3,
    'glSecondaryColor3ub': 3,
    'glSecondaryColor3s': 6,
    'glSecondaryColor3us': 6,
    'glSecondaryColor3i': 12,
    'glSecondaryColor3ui': 12,
    'glSecondaryColor3f': 12,
    'glSecondaryColor3d': 24,
    'glIsQuery': 4,
    'glEndQuery': 4,
    'glIsBuffer': 4,
    'glConvolutionParameterfv': 1,
    'glConvolutionParameteriv': 1,
    'glPointParameterfv': 1,
    'glPointParameteriv': 1,
    'glBlendEquationSeparate': 8,
    'glStencilOpSeparate': 16,
    'glStencilFuncSeparate': 16,
    'glStencilMaskSeparate': 8,
    'glDisableVertexAttribArray': 4,
    'glEnableVertexAttribArray': 4,
    'glIsProgram': 4,
    'glIsShader': 4,
    'glUniform1f': 8,
    'glUniform2f': 12,
    'glUniform3f': 16,
    'glUniform4f': 20,
    'glUniform1i': 8,
    'glUniform2i': 12,
    'glUniform3i': 16,
    'glUniform4i': 20,
    'glVertexAttrib1d': 12,
    'glVertexAttrib2d': 20,
    'glVertexAttrib3d': 28,
    'glVertexAttrib4d': 36,
    'glVertexAttrib1f': 8,
    'glVertexAttrib2f': 12,
    'glVertexAttrib3f': 16,
    'glVertexAttrib4f': 20,
    'glVertexAttrib1s': 6,
    'glVertexAttrib2s': 8,
    'glVertexAttrib3s': 10,
    'glVertexAttrib4s': 12,
    'glVertexAttrib4Nub': 8,
    'glVertexAttrib4bv': 8,
    'glVertexAttrib4ubv': 8,
    'glVertexAttrib4Nbv': 8,
    'glVertexAttrib4Nubv': 8,
    'glVertexAttrib4Nsv': 12,
    'glVertexAttrib4Nusv': 12,
    'glVertexAttrib4usv': 12,
    'glVertexAttrib4iv': 20,
    'glVertexAttrib4uiv': 20,
    'glVertexAttrib4Niv': 20,
    'glVertexAttrib4Nuiv': 20,
    'glActiveTextureARB': 4,
    'glClientActiveTextureARB': 4,
    'glMultiTexCoord1dARB': 12,
    'glMultiTexCoord2dARB': 20,
    'glMultiTexCoord3dARB': 28,
    'glMultiTexCoord4dARB': 36,
    'glMultiTexCoord1fARB': 8,
    'glMultiTexCoord2fARB': 12,
    'glMultiTexCoord3fARB': 16,
    'glMultiTexCoord4fARB': 20,
    'glMultiTexCoord1iARB': 8,
    'glMultiTexCoord2iARB': 12,
    'glMultiTexCoord3iARB': 16,
    'glMultiTexCoord4iARB': 20,
    'glMultiTexCoord1sARB': 6,
    'glMultiTexCoord2sARB': 8,
    'glMultiTexCoord3sARB': 10,
    'glMultiTexCoord4sARB': 12,
    'glLoadTransposeMatrixfARB': 64,
    'glMultTransposeMatrixfARB': 64,
    'glLoadTransposeMatrixdARB': 128,
    'glMultTransposeMatrixdARB': 128,
    'glSampleCoverageARB': 5,
    'glPointParameterfARB': 8,
    'glVertexBlendARB': 4,
    'glCurrentPaletteMatrixARB': 4,
    'glVertexAttrib4NubARB': 8,
    'glEnableVertexAttribArrayARB': 4,
    'glDisableVertexAttribArrayARB': 4,
    'glProgramEnvParameter4dARB': 40,
    'glProgramLocalParameter4dARB': 40,
    'glProgramEnvParameter4dvARB': 40,
    'glProgramLocalParameter4dvARB': 40,
    'glProgramEnvParameter4fARB': 24,
    'glProgramLocalParameter4fARB': 24,
    'glProgramEnvParameter4fvARB': 24,
    'glProgramLocalParameter4fvARB': 24,
    'glIsProgramARB': 4,
    'glDeleteObjectARB': 4,
    'glClampColorARB': 8,
    'glPixelTexGenSGIX': 4,
    'glPixelTexGenParameterivSGIS': 8,
    'glPixelTexGenParameterfvSGIS': 8,
    'glSampleMaskSGIS': 5,
    'glSamplePatternSGIS': 4,
    'glArrayElementEXT': 4,
    'glFrameZoomSGIX': 4,
    'glTagSampleBufferSGIX': 0,
    'glFlushRasterSGIX': 0,
    'glHintPGI': 8,
    'glIndexMaterialEXT': 8,
    'glIndexFuncEXT': 8,
    'glLockArraysEXT': 8,
    'glUnlockArraysEXT': 0,
    'glApplyTextureEXT': 4,
    'glTextureLightEXT': 4,
    'glTextureMaterialEXT': 8,
    'glPixelTransformParameteriEXT': 12,
    'glPixelTransformParameterfEXT': 12,
    'glPixelTransformParameterivEXT': 12,
    'glPixelTransformParameterfvEXT': 12,
    'glTextureNormalEXT': 4,
    'glTangent3bEXT': 3,
    'glTangent3sEXT': 6,
    'glTangent3iEXT': 12,
    'glTangent3fEXT': 12,
    'glTangent3dEXT': 24,
    'glBinormal3bEXT': 3,
    'glBinormal3sEXT': 6,
    'glBinormal3iEXT': 12,
    'glBinormal3fEXT': 12,
    'glBinormal3dEXT': 24,
    'glFinishTextureSUNX': 0,
    'glGlobalAlphaFactorbSUN': 1,
    'glGlobalAlphaFactorubSUN': 1,
    'glGlobalAlphaFactorsSUN': 2,
    'glGlobalAlphaFactorusSUN': 2,
    'glGlobalAlphaFactoriSUN': 4,
    'glGlobalAlphaFactoruiSUN': 4,
    'glGlobalAlphaFactorfSUN': 4,
    'glGlobalAlphaFactordSUN': 8,
    'glReplacementCodeuiSUN': 4,
    'glReplacementCodeusSUN': 2,
    'glReplacementCodeubSUN': 1,
    'glColor4ubVertex2fSUN': 12,
    'glColor4ubVertex3fSUN': 16,
    'glColor3fVertex3fSUN': 24,
    'glNormal3fVertex3fSUN': 24,
    'glColor4fNormal3fVertex3fSUN': 40,
    'glTexCoord2fVertex3fSUN': 20,
    'glTexCoord4fVertex4fSUN': 32,
    'glTexCoord2fColor4ubVertex3fSUN': 24,
    'glTexCoord2fColor3fVertex3fSUN': 32,
    'glTexCoord2fNormal3fVertex3fSUN': 32,
    'glTexCoord2fColor4fNormal3fVertex3fSUN': 48,
    'glTexCoord4fColor4fNormal3fVertex4fSUN': 60,
    'glReplacementCodeuiVertex3fSUN': 16,
    'glReplacementCodeuiColor4ubVertex3fSUN': 20,
    'glReplacementCodeuiColor3fVertex3fSUN': 28,
    'glReplacementCodeuiNormal3fVertex3fSUN': 28,
    'glReplacementCodeuiColor4fNormal3fVertex3fSUN': 44,
    'glReplacementCodeuiTexCoord2fVertex3fSUN': 24,
    'glReplacementCodeuiTexCoord2fNormal3fVertex3fSUN': 36,
    'glReplacementCodeuiTexCoord2fColor4fNormal3fVertex3fSUN': 52,
    'glBlendFuncSeparateEXT': 16,
    'glBlendFuncSeparateINGR': 16,
    'glVertexWeightfEXT': 4,
    'glVertexWeightfvEXT': 4,
    'glFlushVertexArrayRangeNV': 0,
    'glCombinerParameterfvNV': 20,
    'glCombinerParameterivNV': 20,
    'glCombinerParameterfNV': 8,
    'glCombinerParameteriNV': 8,
    'glCombinerInputNV': 24,
    'glCombinerOutputNV': 31,
    'glFinalCombinerInputNV': 16,
    'glResizeBuffersMESA': 0,
    'glWindowPos4dMESA': 32,
    'glWindowPos4fMESA': 16,
    'glWindowPos4iMESA': 16,
    'glWindowPos4sMESA': 8,
    'glTbufferMask3DFX': 4,
    'glSampleMaskEXT': 5,
    'glSamplePatternEXT': 4,
    'glTextureColorMaskSGIS': 4,
    'glIsFenceNV': 4,
    'glTestFenceNV': 4,
    'glFinishFenceNV': 4,
    'glSetFenceNV': 8,
    'glCombinerStageParameterfvNV': 24,
    'glBindProgramNV': 8,
    'glIsProgramNV': 4,
    'glProgramParameter4dNV': 40,
    'glProgramParameter4dvNV': 40,
    'glProgramParameter4fNV': 24,
    'glProgramParameter4fvNV': 24,
    'glTrackMatrixNV': 16,
    'glVertexAttrib4ubNV': 8,
    'glBeginOcclusionQueryNV': 4,
    'glEndOcclusionQueryNV': 0,
    'glPointParameteriNV': 8,
    'glActiveStencilFaceEXT': 4,
    'glGenFragmentShadersATI': 4,
    'glBindFragmentShaderATI': 4,
    'glDeleteFragmentShaderATI': 4,
    'glBeginFragmentShaderATI': 0,
    'glEndFragmentShaderATI': 0,
    'glPassTexCoordATI': 12,
    'glSampleMapATI': 12,
    'glColorFragmentOp1ATI': 28,
    'glColorFragmentOp2ATI': 40,
    'glColorFragmentOp3ATI': 52,
    'glAlphaFragmentOp1ATI': 24,
    'glAlphaFragmentOp2ATI': 36,
    'glAlphaFragmentOp3ATI': 48,
    'glPNTrianglesiATI': 8,
    'glPNTrianglesfATI': 8,
    'glIsObjectBufferATI': 4,
    'glFreeObjectBufferATI': 4,
    'glArrayObjectATI': 24,
    'glVariantArrayObjectATI': 20,
    'glVertexStream1sATI': 6,
    'glVertexStream2sATI': 8,
    'glVertexStream3sATI': 10,
    'glVertexStream4sATI': 12,
    'glVertexStream1iATI': 8,
    'glVertexStream2iATI': 12,
    'glVertexStream3iATI': 16,
    'glVertexStream4iATI': 20,
    'glVertexStream1fATI': 8,
    'glVertexStream2fATI': 12,
    'glVertexStream3fATI': 16,
    'glVertexStream4fATI': 20,
    'glVertexStream1dATI': 12,
    'glVertexStream2dATI': 20,
    'glVertexStream3dATI': 28,
    'glVertexStream4dATI': 36,
    'glNormalStream3bATI': 7,
    'glNormalStream3sATI': 10,
    'glNormalStream3iATI': 16,
    'glNormalStream3fATI': 16,
    'glNormalStream3dATI': 28,
    'glClientActiveVertexStreamATI': 4,
    'glVertexBlendEnviATI': 8,
    'glVertexBlendEnvfATI': 8,
    'glDrawElementArrayATI': 8,
    'glDrawRangeElementArrayATI': 16,
    'glDrawMeshArraysSUN': 16,
    'glMapObjectBufferATI': 4,
    'glUnmapObjectBufferATI': 4,
    'glStencilOpSeparateATI': 16,
    'glStencilFuncSeparateATI': 16,
    'glVertexAttribArrayObjectATI': 25,
    'glVertex2hNV': 4,
    'glVertex3hNV': 6,
    'glVertex4hNV': 8,
    'glNormal3hNV': 6,
    'glColor3hNV': 6,
    'glColor4hNV': 8,
    'glTexCoord1hNV': 2,
    'glTexCoord2hNV': 4,
    'glTexCoord3hNV': 6,
    'glTexCoord4hNV': 8,
    'glMultiTexCoord1hNV': 6,
    'glMultiTexCoord2hNV': 8,
    'glMultiTexCoord3hNV': 10,
    'glMultiTexCoord4hNV': 12,
    'glFogCoordhNV': 2,
    'glSecondaryColor3hNV': 6,
    'glVertexWeighthNV': 2,
    'glVertexAttrib1hNV': 6,
    'glVertexAttrib2hNV': 8,
    'glVertexAttrib3hNV': 10,
    'glVertexAttrib4hNV': 12,
    'glFlushPixelDataRangeNV': 4,
    'glPrimitiveRestartNV': 0,
    'glPrimitiveRestartIndexNV': 4,
    'glDepthBoundsEXT': 16,
    'glBlendEquationSeparateEXT': 8,
    'glIsRenderbufferEXT': 4,
    'glBindRenderbufferEXT': 8,
    'glRenderbufferStorageEXT': 16,
    'glIsFramebufferEXT': 4,
    'glBindFramebufferEXT': 8,
    'glFramebufferTexture1DEXT': 20,
    'glFramebufferTexture2DEXT': 20,
    'glFramebufferTexture3DEXT': 24,
    'glGenerateMipmapEXT': 4,
    'glStencilClearTagEXT': 8,
    'glBlitFramebufferEXT': 40,
    'glRenderbufferStorageMultisampleEXT': 20,
    'glProgramLocalParameterI4iNV': 24,
    'glProgramLocalParameterI4uiNV': 24,
    'glProgramEnvParameterI4iNV': 24,
    'glProgramEnvParameterI4uiNV': 24,
    'glProgramLocalParameterI4ivNV': 24,
    'glProgramLocalParameterI4uivNV': 24,
    'glProgramEnvParameterI4ivNV': 24,
    'glProgramEnvParameterI4uivNV': 24,
    'glProgramVertexLimitNV': 8,
    'glFramebufferTextureEXT': 16,
    'glFramebufferTextureLayerEXT': 20,
    'glFramebufferTextureFaceEXT': 20,
    'glProgramParameteriEXT': 12,
    'glVertexAttribI1iEXT': 8,
    'glVertexAttribI2iEXT': 12,
    'glVertexAttribI3iEXT': 16,
    'glVertexAttribI4iEXT': 20,
    'glVertexAttribI1uiEXT': 8,
    'glVertexAttribI2uiEXT': 12,
    'glVertexAttribI3uiEXT': 16,
    'glVertexAttribI4uiEXT': 20,
    'glVertexAttribI1ivEXT': 8,
    'glVertexAttribI2ivEXT': 12,
    'glVertexAttribI3ivEXT': 16,
    'glVertexAttribI4ivEXT': 20,
    'glVertexAttribI1uivEXT': 8,
    'glVertexAttribI2uivEXT': 12,
    'glVertexAttribI3uivEXT': 16,
    'glVertexAttribI4uivEXT': 20,
    'glVertexAttribI4bvEXT': 8,
    'glVertexAttribI4ubvEXT': 8,
    'glVertexAttribI4svEXT': 12,
    'glVertexAttribI4usvEXT': 12,
    'glUniform1uiEXT': 8,
    'glUniform2uiEXT': 12,
    'glUniform3uiEXT': 16,
    'glUniform4uiEXT': 20,
    'glTexBufferEXT': 12,
    'glDepthRangedNV': 16,
    'glClearDepthdNV': 8,
    'glDepthBoundsdNV': 16,
    'glRenderbufferStorageMultisampleCoverageNV': 24,
    'glColorMaskIndexedEXT': 8,
    'glEnableIndexedEXT': 8,
    'glDisableIndexedEXT': 8,
    'glBeginTransformFeedbackNV': 4,
    'glEndTransformFeedbackNV': 0,
    'glBindBufferRangeNV': (20, 28),
    'glBindBufferOffsetNV': (16, 20),
    'glBindBufferBaseNV': 12,
    'glUniformBufferEXT': 12,
    'glClearColorIiEXT': 16,
    'glClearColorIuiEXT': 16,
    'glFogfv': 8,
    'glFogiv': 8,
    'glLightModelfv': 8,
    'glLightModeliv': 8,
    'glLightfv': 12,
    'glLightiv': 12,
    'glMaterialfv': 12,
    'glMaterialiv': 12,
    'glTexCoord1dv': 8,
    'glTexCoord1fv': 4,
    'glTexCoord1iv': 4,
    'glTexCoord1sv': 2,
    'glTexCoord2dv': 16,
    'glTexCoord2fv': 8,
    'glTexCoord2iv': 8,
    'glTexCoord2sv': 4,
    'glTexCoord3dv': 24,
    'glTexCoord3fv': 12,
    'glTexCoord3iv': 12,
    'glTexCoord3sv': 6,
    'glTexCoord4dv': 32,
    'glTexCoord4fv': 16,
    'glTexCoord4iv': 16,
    'glTexCoord4sv': 8,
    'glVertex2dv': 16,
    'glVertex2fv': 8,
    'glVertex2iv': 8,
    'glVertex2sv': 4,
    'glVertex3dv': 24,
    'glVertex3fv': 12,
    'glVertex3iv': 12,
    'glVertex3sv': 6,
    'glVertex4dv': 32,
    'glVertex4fv': 16,
    'glVertex4iv': 16,
    'glVertex4sv': 8,
    'glMultiTexCoord1dv': 12,
    'glMultiTexCoord1fv': 8,
    'glMultiTexCoord1iv': 8,
    'glMultiTexCoord1sv': 6,
    'glMultiTexCoord2dv': 20,
    'glMultiTexCoord2fv': 12,
    'glMultiTexCoord2iv': 12,
    'glMultiTexCoord2sv': 8,
    'glMultiTexCoord3dv': 28,
    'glMultiTexCoord3fv': 16,
    'glMultiTexCoord3iv': 16,
    'glMultiTexCoord3sv': 10,
    'glMultiTexCoord4dv': 36,
    'glMultiTexCoord4fv': 20,
    'glMultiTexCoord4iv': 20,
    'glMultiTexCoord4sv': 12,
    'glSecondaryColor3bv': 3,
    'glSecondaryColor3dv': 24,
    'glSecondaryColor3fv': 12,
    'glSecondaryColor3iv': 12,
    'glSecondaryColor3sv': 6,
    'glSecondaryColor3ubv': 3,
    'glSecondaryColor3uiv': 12,
    'glSecondaryColor3usv': 6,
    'glUniform1fv': 8,
    'glUniform2fv': 12,
    'glUniform3fv': 16,
    'glUniform4fv': 20,
    'glUniform1iv': 8,
    'glUniform2iv': 12,
    'glUniform3iv': 16,
    'glUniform4iv': 20,
    'glVertexAttrib1dv': 12,
    'glVertexAttrib1fv': 8,
    'glVertexAttrib1sv': 6,
    'glVertexAttrib2dv': 20,
    'glVertexAttrib2fv': 12,
    'glVertexAttrib2sv': 8,
    'glVertexAttrib3dv': 28,
    'glVertexAttrib3fv': 16,
    'glVertexAttrib3sv': 10,
    'glVertexAttrib4dv': 36,
    'glVertexAttrib4fv': 20,
    'glVertexAttrib4sv': 12,
    'glMultiTexCoord1dvARB': 12,
    'glMultiTexCoord1fvARB': 8,
    'glMultiTexCoord1ivARB': 8,
    'glMultiTexCoord1svARB': 6,
    'glMultiTexCoord2dvARB': 20,
    'glMultiTexCoord2fvARB': 12,
    'glMultiTexCoord2ivARB': 12,
    'glMultiTexCoord2svARB': 8,
    'glMultiTexCoord3dvARB': 28,
    'glMultiTexCoord3fvARB': 16,
    'glMultiTexCoord3ivARB': 16,
    'glMultiTexCoord3svARB': 10,
    'glMultiTexCoord4dvARB': 36,
    'glMultiTexCoord4fvARB': 20,
    'glMultiTexCoord4ivARB': 20,
    'glMultiTexCoord4svARB': 12,
    'glPointParameterfvARB': 8,
    'glVertexStream1svATI': 6,
    'glVertexStream1ivATI': 8,
    'glVertexStream1fvATI': 8,
    'glVertexStream1dvATI': 12,
    'glVertexStream2svATI': 8,
    'glVertexStream2ivATI': 12,
    'glVertexStream2fvATI': 12,
    'glVertexStream2dvATI': 20,
    'glVertexStream3svATI': 10,
    'glVertexStream3ivATI': 16,
    'glVertexStream3fvATI': 16,
    'glVertexStream3dvATI': 28,
    'glVertexStream4svATI': 12,
    'glVertexStream4ivATI': 20,
    'glVertexStream4fvATI': 20,
    'glVertexStream4dvATI': 36,
    'glNormalStream3bvATI': 7,
    'glNormalStream3svATI': 10,
    'glNormalStream3ivATI': 16,
    'glNormalStream3fvATI': 16,
    'glNormalStream3dvATI': 28,
    'glPointParameterivNV': 8,
    'glVertex2hvNV': 4,
    'glVertex3hvNV': 6,
    'glVertex4hvNV': 8,
    'glNormal3hvNV': 6,
    'glColor3hvNV': 6,
    'glColor4hvNV': 8,
    'glTexCoord1hvNV': 2,
    'glTexCoord2hvNV': 4,
    'glTexCoord3hvNV': 6,
    'glTexCoord4hvNV': 8,
    'glMultiTexCoord1hvNV': 6,
    'glMultiTexCoord2hvNV': 8,
    'glMultiTexCoord3hvNV': 10,
    'glMultiTexCoord4hvNV': 12,
    'glFogCoordhvNV': 2,
    'glSecondaryColor3hvNV': 6,
    'glVertexWeighthvNV': 2,
    'glVertexAttrib1hvNV': 6,
    'glVertexAttrib2hvNV': 8,
    'glVertexAttrib3hvNV': 10,
    'glVertexAttrib4hvNV': 12,
    'glUniform1uivEXT': 8,
    'glUniform2uivEXT': 12,
    'glUniform3uivEXT': 16,
}

CHUNKS = 4

# Ordinary entry points whose decoders are written by hand elsewhere.
PENDING = ['glCallLists', 'glMap1d', 'glMap1f', 'glMap2d', 'glMap2f', 'glUnmapBuffer']

MATRICES = {'2': 4, '3': 9, '4': 16, '2x3': 6, '3x2': 6, '2x4': 8, '4x2': 8, '3x4': 12, '4x3': 12}

EXPLICIT = {
    'glClipPlane': 'wlnF(1, 4)',
    'glRectdv': 'wlnF(0, 2), wlnF(1, 2)', 'glRectfv': 'wlnF(0, 2), wlnF(1, 2)',
    'glRectiv': 'wlnF(0, 2), wlnF(1, 2)', 'glRectsv': 'wlnF(0, 2), wlnF(1, 2)',
    'glDeleteTextures': 'wlnC(1, 0, 1)', 'glDeleteBuffers': 'wlnC(1, 0, 1)',
    'glDrawBuffers': 'wlnC(1, 0, 1)',
    'glPrioritizeTextures': 'wlnC(1, 0, 1), wlnC(2, 0, 1)',
    'glProgramStringARB': 'wlnB(3, 2)',
    'glProgramNamedParameter4fNV': 'wlnB(2, 1)', 'glProgramNamedParameter4dNV': 'wlnB(2, 1)',
    'glProgramNamedParameter4fvNV': 'wlnB(2, 1), wlnF(3, 4)',
    'glProgramNamedParameter4dvNV': 'wlnB(2, 1), wlnF(3, 4)',
}
ONE = ['glEdgeFlagv', 'glIndexdv', 'glIndexfv', 'glIndexiv', 'glIndexsv', 'glIndexubv',
       'glFogCoordfv', 'glFogCoorddv', 'glVertexWeightfvEXT', 'glFogCoordhvNV',
       'glVertexWeighthvNV', 'glEvalCoord1dv', 'glEvalCoord1fv',
       'glPixelTexGenParameterivSGIS', 'glPixelTexGenParameterfvSGIS']
TWO = ['glEvalCoord2dv', 'glEvalCoord2fv']
FOUR = ['glCombinerParameterfvNV', 'glCombinerParameterivNV', 'glCombinerStageParameterfvNV']
SIXTEEN = ['glLoadMatrixd', 'glLoadMatrixf', 'glMultMatrixd', 'glMultMatrixf',
           'glLoadTransposeMatrixf', 'glLoadTransposeMatrixd', 'glMultTransposeMatrixf',
           'glMultTransposeMatrixd', 'glLoadTransposeMatrixfARB', 'glLoadTransposeMatrixdARB',
           'glMultTransposeMatrixfARB', 'glMultTransposeMatrixdARB']
PNAMES = {
    'glFogfv': (1, 0, 'FOG'), 'glFogiv': (1, 0, 'FOG'),
    'glLightModelfv': (1, 0, 'LIGHT_MODEL'), 'glLightModeliv': (1, 0, 'LIGHT_MODEL'),
    'glLightfv': (2, 1, 'LIGHT'), 'glLightiv': (2, 1, 'LIGHT'),
    'glMaterialfv': (2, 1, 'MATERIAL'), 'glMaterialiv': (2, 1, 'MATERIAL'),
    'glTexEnvfv': (2, 1, 'TEX_ENV'), 'glTexEnviv': (2, 1, 'TEX_ENV'),
    'glTexGendv': (2, 1, 'TEX_GEN'), 'glTexGenfv': (2, 1, 'TEX_GEN'), 'glTexGeniv': (2, 1, 'TEX_GEN'),
    'glTexParameterfv': (2, 1, 'TEX_PARAMETER'), 'glTexParameteriv': (2, 1, 'TEX_PARAMETER'),
    'glTexParameterIivEXT': (2, 1, 'TEX_PARAMETER'), 'glTexParameterIuivEXT': (2, 1, 'TEX_PARAMETER'),
    'glConvolutionParameterfv': (2, 1, 'CONVOLUTION'), 'glConvolutionParameteriv': (2, 1, 'CONVOLUTION'),
    'glPointParameterfv': (1, 0, 'POINT'), 'glPointParameteriv': (1, 0, 'POINT'),
    'glPointParameterfvARB': (1, 0, 'POINT'), 'glPointParameterivNV': (1, 0, 'POINT_NV'),
}
# Names whose pointer parameter sits after a leading target, index, stream,
# location or pname word (parameter 1) rather than first (parameter 0).
LEADING = re.compile(r'^gl(MultiTexCoord|VertexAttrib|VertexStream|NormalStream|'
                     r'ProgramEnvParameter|ProgramLocalParameter|ProgramParameter|CombinerStage)')
SUFFIX = r'(ARB|EXT|NV|ATI|SUN|SGIS|MESA)?$'


def layout(name):
    """The layout annotation of an ordinary entry point, or '' for scalars only."""
    if name in EXPLICIT:
        return EXPLICIT[name]
    if name in PNAMES:
        i, p, t = PNAMES[name]
        return 'wlnP(%d, %d, %s)' % (i, p, t)
    m = re.match(r'^glUniformMatrix(\dx\d|\d)fv' + SUFFIX, name)
    if m:
        return 'wlnC(3, 1, %d)' % MATRICES[m.group(1)]
    m = re.match(r'^glUniform(\d)(f|i|ui)v' + SUFFIX, name)
    if m:
        return 'wlnC(2, 1, %s)' % m.group(1)
    if re.match(r'^gl(Weight|MatrixIndex)(b|s|i|f|d|ub|us|ui)vARB$', name):
        return 'wlnC(1, 0, 1)'
    m = re.match(r'^glVertexAttribs(\d)(d|f|s|ub|h)vNV$', name)
    if m:
        return 'wlnC(2, 1, %s)' % m.group(1)
    if re.match(r'^glProgram(Env|Local)?Parameters(I)?4(d|f|i|ui)v(NV|EXT)$', name):
        return 'wlnC(3, 2, 4)'
    lead = 1 if LEADING.match(name) or name.startswith('glCombinerParameter') \
        or name.startswith('glPixelTexGenParameter') else 0
    if name.startswith('glPixelTransformParameter') or name.startswith('glCombinerStage') \
            or re.match(r'^glProgram(Env|Local)?Parameter', name):
        lead = 2
    if name in ONE:
        return 'wlnF(%d, 1)' % lead
    if name in TWO:
        return 'wlnF(%d, 2)' % lead
    if name in FOUR:
        return 'wlnF(%d, 4)' % lead
    if name in SIXTEEN:
        return 'wlnF(%d, 16)' % lead
    if name.startswith('glColorTableParameter'):
        return 'wlnF(2, 4)'
    if name.startswith('glPixelTransformParameter') and name.endswith('vEXT'):
        return 'wlnF(2, 1)'
    m = re.match(r'^gl\w*?(\d)N?(b|s|i|f|d|ub|us|ui|h)v' + SUFFIX, name)
    if m:
        return 'wlnF(%d, %s)' % (lead, m.group(1))
    return ''


def main():
    assert len(NAMES) == 1466 and len(set(NAMES)) == 1466
    op = {n: i for i, n in enumerate(NAMES)}
    family = ['ORD'] * 1466
    target = [-1] * 1466
    for fam, lst in (('STA', STATEFUL), ('GLX', GLXCTX), ('UNS', UNSUPPORTED), ('LOC', LOCAL),
                     ('LOC1', LOCAL1), ('IGN', IGNORED), ('DIAG', DIAGNOSTIC), ('PEND', PENDING)):
        for n in lst:
            assert family[op[n]] == 'ORD', n
            family[op[n]] = fam
    for i in range(op['wglSwapBuffers'], op['wglFreeMemoryNV'] + 1):
        family[i] = 'FATAL'
    for first, last, tgt in FORWARDERS:
        for k in range(op[last] - op[first] + 1):
            assert family[op[first] + k] == 'ORD', first
            family[op[first] + k] = 'FWD'
            target[op[first] + k] = op[tgt] + k
    # Ordinary decoders are compiled in CHUNKS translation units of similar size.
    chunk = [0] * 1466
    ords = [i for i in range(1466) if family[i] == 'ORD']
    for k, i in enumerate(ords):
        chunk[i] = k * CHUNKS // len(ords)
    out = sys.stdout
    out.write('// Generated by gen_opcodes.py; edit the script, not this file.\n')
    out.write('// WLN_OP(chunk, opcode, name, family, forward target, argument bytes with\n')
    out.write('//        4-byte and 8-byte pointers (-1: variable or not an ordinary decoder),\n')
    out.write('//        layout...)\n')
    for i, n in enumerate(NAMES):
        lay = layout(n) if family[i] in ('ORD', 'PEND') else ''
        b4 = b8 = -1
        if family[i] == 'ORD' and 'wlnC' not in lay and 'wlnP' not in lay and 'wlnB' not in lay:
            w = WIRE_BYTES.get(n)
            if isinstance(w, tuple):
                b4, b8 = w
            elif w is not None:
                b4 = b8 = w
        out.write('WLN_OP(%d, %d, %s, %s, %d, %d, %d%s)\n'
                  % (chunk[i], i, n, family[i], target[i], b4, b8, (', ' + lay) if lay else ''))


def declared():
    """Per-opcode check macros for the test that every GL and GLX name is declared
    by the system headers (wgl and private names are not)."""
    print('// Generated by gen_opcodes.py --declared.')
    for i, n in enumerate(NAMES):
        print('#define WLN_CHECK_DECLARED_%d(name)%s' % (i, ' WLN_DECLARED(name)' if n.startswith('gl') else ''))
    print('#include "opcodes.def"')


if __name__ == '__main__':
    if sys.argv[1:] == ['--declared']:
        declared()
    else:
        main()

#version 120
uniform vec4 color; @positionDeclaration@varying vec4 fragmentVertexColor; void main() { gl_FragColor = color * fragmentVertexColor; }
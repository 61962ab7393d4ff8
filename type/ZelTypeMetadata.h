// The module details of the value types, by type name, so that a host can show a port's type by its
// title ("ZelImage" -> "Image"). Each type keeps its own text as `<Type>_moduleDetails`; this unit only
// finds it. Types without module details (numbers, points, texts …) are not listed.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The module details (compact JSON text) of the type named `typeName`, exactly the type's own
// `<Type>_moduleDetails`; null for null, for an unknown name and for a type without module details.
const char *ZelTypeMetadata_getModuleDetails(const char *typeName);

// The "title" of that type's module details, or null where getModuleDetails gives null. The text lives as
// long as the process.
const char *ZelTypeMetadata_getTitle(const char *typeName);

// The listed types, in the order of their names: 0 to count - 1; null past the end.
unsigned int ZelTypeMetadata_getTypeCount(void);
const char *ZelTypeMetadata_getTypeName(unsigned int index);

#ifdef __cplusplus
}
#endif

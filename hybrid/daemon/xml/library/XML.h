#ifndef NORV_XML_LIBRARY_XML_H
#define NORV_XML_LIBRARY_XML_H

// The XML object mapping in one include: the error type, the base of schema
// classes, the expat-driven parser and the attribute readers and writers.
#include "xml/library/AttributeReaders.h"
#include "xml/library/AttributeWriters.h"
#include "xml/library/Exception.h"
#include "xml/library/Parser.h"
#include "xml/library/Serializable.h"

#endif

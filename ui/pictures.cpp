/*
 * Finds embedded resources and decodes them as PNG. A missing resource or a failed decode leaves
 * the pixmap null, and a null pixmap gives an empty icon.
 */
#include "ui/pictures.h"

#include "package/resources.h"

QPixmap EmbeddedPixmap(std::string_view name, std::string_view type) {
    QPixmap pixmap;
    if (const EmbeddedResource* resource = FindResource(name, type)) {
        pixmap.loadFromData(resource->data, static_cast<uint>(resource->size), "PNG");
    }
    return pixmap;
}

QIcon EmbeddedIcon(std::string_view name) {
    QPixmap pixmap = EmbeddedPixmap(name, "ICON");
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

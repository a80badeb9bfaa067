# Modules every area stands on live in their areas' fragments; nothing is left here.

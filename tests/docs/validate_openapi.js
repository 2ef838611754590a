// Validates an OpenAPI 2.0 document offline: node validate_openapi.js <ui dir> <file>.
// Exit status 0 when valid; otherwise 1 with the validator's message.
const path = require("path");
const SwaggerParser = require(path.join(process.argv[2], "node_modules", "@apidevtools", "swagger-parser"));

SwaggerParser.validate(process.argv[3])
  .then((api) => {
    console.log(`valid: ${api.info.title} ${api.info.version}, ${Object.keys(api.paths).length} paths`);
  })
  .catch((err) => {
    console.error(err.message);
    process.exit(1);
  });

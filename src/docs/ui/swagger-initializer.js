// The gateway's own start-up of the Swagger UI: the document comes from
// doc.json beside this page, and nothing is fetched from anywhere else (no
// online validator badge).
window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: new URL("doc.json", window.location.href).href,
    dom_id: "#swagger-ui",
    deepLinking: true,
    validatorUrl: null,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout",
  });
};
